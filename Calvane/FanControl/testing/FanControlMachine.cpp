/*
 * Builds the private machine step by step and drives the application in it. The constructor starts
 * the processes in order of need, passing each one's socket or address to the next, and stops at
 * the first failure with the reason in problem_. The application is started separately, under
 * another user, with the environment gathered there. Presses try the accessibility bus first and
 * then words read from a screen grab, while the fan checks read the SMC keys directly, so they
 * don't depend on what the application shows.
 */
#include "Calvane/FanControl/testing/FanControlMachine.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <tesseract/baseapi.h>

#include "Calvane/CalvaneApp/testing/Accessibility.hpp"
#include "Calvane/CalvaneApp/testing/ScreenText.hpp"
#include "CalvaneHelper/SMCConnection.hpp"
#include "Platform/Power/SystemPower/testing/FakeLogindProcess.hpp"
#include "Platform/Testing/OpenBus.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/Launcher/testing/LauncherProcess.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

namespace fs = std::filesystem;

namespace calvane::test {

namespace {

const char* const accessibilityBusLauncher = "/usr/libexec/at-spi-bus-launcher";

// Nothing in the copy may be writable by anyone but root, or the launcher will not start
// the daemon from it.
void ownedByRoot(const fs::path& root) {
    ::chown(root.c_str(), 0, 0);
    ::chmod(root.c_str(), 0755);
    // The iterator doesn't yield the root itself, which is why it is handled separately above.
    // lchown changes a symbolic link and not its target, which might lie outside the copy.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ::lchown(entry.path().c_str(), 0, 0);
        // fs::permissions follows links, so links are skipped to leave their targets' modes alone.
        if (!entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    }
}

void chownTree(const fs::path& root, uid_t uid, gid_t gid) {
    ::chown(root.c_str(), uid, gid);
    for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), uid, gid);
}

// Qt keeps bus connections by name for the whole process, so each new connection needs a name of
// its own. The number keeps two machines in one test program apart.
int connectionNumber = 0;

}  // namespace

// The order of the members matters: they are destroyed in reverse. The tray and the accessibility
// bus end before the session bus and the X server they use, the launcher ends before the logind
// and the virtual Mac it talks to, and the folder goes last.
struct FanControlMachine::Parts {
    TemporaryFolder folder;
    std::unique_ptr<testing::VirtualMacProcess> mac;
    std::unique_ptr<FakeLogindProcess> logind;
    std::unique_ptr<LauncherProcess> launcher;
    std::unique_ptr<XServer> x;
    std::unique_ptr<OpenBus> session;
    std::unique_ptr<Child> accessibility, tray;
    std::shared_ptr<SMCConnection> smc;
    QString a11yName;
    tesseract::TessBaseAPI ocr;
    bool ocrReady = false;

    // Sets the reader up on first use, so tests that never read the screen don't pay for it.
    tesseract::TessBaseAPI& reader() {
        if (!ocrReady) {
            initialiseReader(ocr);
            ocrReady = true;
        }
        return ocr;
    }

    // Connects on the first call and afterwards returns the same connection by its name. A failed
    // try clears the name, so the next call starts afresh. This matters because the constructor
    // doesn't wait for the accessibility bus to come up.
    std::optional<QDBusConnection> a11y() {
        if (a11yName.isEmpty()) {
            ensureCoreApplication();
            a11yName = QStringLiteral("fan-control-machine-%1").arg(++connectionNumber);
            QDBusConnection connection =
                connectToAccessibilityBus(QString::fromStdString(session->address), a11yName);
            if (!connection.isConnected()) {
                QDBusConnection::disconnectFromBus(a11yName);
                a11yName.clear();
                return std::nullopt;
            }
            return connection;
        }
        return QDBusConnection(a11yName);
    }

    ~Parts() {
        // Runs before any member is destroyed, so the connection closes while the session bus is
        // still there.
        if (!a11yName.isEmpty()) QDBusConnection::disconnectFromBus(a11yName);
        if (ocrReady) ocr.End();
    }
};

std::string fanControlMachineSkipReason() {
    if (::geteuid() != 0) return "the launcher, the daemon and the SMC's fan writes need root";
    for (const char* program : {"Xvfb", "xdotool", "xwininfo", "trayer", "dbus-daemon", "setpriv"})
        if (!onPath(program)) return std::string(program) + " is not installed";
    if (!fs::exists(accessibilityBusLauncher)) return "the accessibility bus (at-spi2-core) is not installed";
#if !defined(CALVANE_APP_BUNDLE)
    return "built without the application bundle";
#else
    if (!fs::exists(CALVANE_SIGNING_KEY_PATH)) return "the build's signing key is missing";
    if (!fs::exists(fs::path(CALVANE_APP_BUNDLE) / "Contents/MacOS/CalvaneHelper"))
        return "the bundle holds no fan helper";
    return "";
#endif
}

// A failed start leaves the later parts null. Callers must check problem() before using accessors
// such as display() or sessionBus(), which dereference those parts.
FanControlMachine::FanControlMachine(FanControlMachineOptions options)
    : parts_(std::make_unique<Parts>()), uid_(options.uid), gid_(options.gid) {
    auto& p = *parts_;
    ::chmod(p.folder.path().c_str(), 0755);
    p.mac = std::make_unique<testing::VirtualMacProcess>(CALVANE_VIRTUAL_MAC_PROGRAM, options.profile,
                                                         options.macOptions);
    if (p.mac->pid <= 0) {
        problem_ = "the virtual Mac did not start";
        return;
    }
    p.logind = std::make_unique<FakeLogindProcess>(CALVANE_FAKE_LOGIND);
    if (!p.logind->ready) {
        problem_ = "the fake logind did not start";
        return;
    }
    // Comes after the virtual Mac and the logind because it is given the socket of one and the
    // address of the other.
    p.launcher = std::make_unique<LauncherProcess>(CALVANE_LAUNCHER_PROGRAM, p.folder.path(), p.mac->socket,
                                                   p.logind->address);
    if (!p.launcher->ready()) {
        problem_ = "the launcher did not start";
        return;
    }

    // The bundle copy, owned by root, under an identifier of its own.
    fs::create_directories(p.folder.path() / "Apps");
    // The process ID keeps test programs running at the same time from sharing an identifier:
    // process 4321 gets app.calvane.e2e4321.
    copyAppBundle(CALVANE_APP_BUNDLE, p.folder.path() / "Apps", "app.calvane.e2e" + std::to_string(::getpid()));
    bundle_ = p.folder.path() / "Apps" / "Calvane.app";
    ownedByRoot(p.folder.path() / "Apps");

    p.x = std::make_unique<XServer>();
    if (p.x->display.empty()) {
        problem_ = "Xvfb did not start";
        return;
    }
    p.session = std::make_unique<OpenBus>();
    if (p.session->address.empty()) {
        problem_ = "the session bus did not start";
        return;
    }

    // The user's folders, defaults and environment.
    const fs::path user = p.folder.path() / "user";
    fs::create_directories(user);
    environment_ = appEnvironment(user, p.x->display, p.session->address, p.mac->socket);
    environment_["CALVANE_LAUNCHER_DIR"] = p.launcher->runtime();
    environment_["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    if (options.customRPM) {
        // The default options give {"fanControl.customRPM": {"0": 2400, "1": 2650}}. The separator
        // is empty before the first fan and a comma after it, and an empty map gives an empty
        // object.
        std::ofstream defaults(user / "config" / "app.calvane.Calvane.json");
        defaults << "{\"fanControl.customRPM\": {";
        const char* separator = "";
        for (const auto& [fan, rpm] : *options.customRPM) {
            defaults << separator << '"' << fan << "\": " << rpm;
            separator = ", ";
        }
        defaults << "}}\n";
    }
    // Done after the defaults are written, so that file belongs to the application's user too and
    // not to root.
    chownTree(user, uid_, gid_);

    // The accessibility bus, run by the user (its bus admits root), and the tray.
    p.accessibility = std::make_unique<Child>(asUser({accessibilityBusLauncher, "--launch-immediately"}), environment_);
    p.tray = std::make_unique<Child>(trayerCommand(), environment_);

    ::setenv("CALVANE_SMC_SOCKET", p.mac->socket.c_str(), 1);
    // The variable must be set before this, because open is given no socket.
    p.smc = SMCConnection::open();
    if (!p.smc) problem_ = "the SMC cannot be read";
}

FanControlMachine::~FanControlMachine() {
    // Ends the application while its display, buses and virtual Mac still run; those go with
    // parts_ after this body.
    app_.reset();
    ::unsetenv("CALVANE_SMC_SOCKET");
}

const fs::path& FanControlMachine::folder() const { return parts_->folder.path(); }
const std::string& FanControlMachine::display() const { return parts_->x->display; }
const std::string& FanControlMachine::smcSocket() const { return parts_->mac->socket; }
const std::string& FanControlMachine::sessionBus() const { return parts_->session->address; }
const std::string& FanControlMachine::launcherDirectory() const { return parts_->launcher->runtime(); }
std::string FanControlMachine::appProgram() const { return (bundle_ / "Contents/MacOS/Calvane").string(); }

std::string FanControlMachine::launcher(std::vector<std::string> arguments) const {
    return parts_->launcher->command(std::move(arguments));
}
std::string FanControlMachine::helperState() const { return parts_->launcher->state(helperLabel); }
std::string FanControlMachine::approveHelper() const { return parts_->launcher->approve(helperLabel); }
std::optional<int> FanControlMachine::helperPid() const { return parts_->launcher->daemonPid(); }

// Wraps a command so that it runs as the unprivileged user. With the default IDs, {"prog", "-x"}
// becomes /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- prog -x. Clearing the
// groups drops those inherited from root, and the double dash keeps setpriv from taking the
// program's own options.
std::vector<std::string> FanControlMachine::asUser(std::vector<std::string> command) const {
    command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_), "--clear-groups", "--"});
    return command;
}

Child* FanControlMachine::launchApp(std::vector<std::string> arguments) {
    // The old application ends before the new one starts, so the two never run side by side. Its
    // icon's place is forgotten as well, because openPanel would otherwise click where the old
    // icon was.
    app_.reset();
    icon_.reset();
    arguments.insert(arguments.begin(), appProgram());
    // setpriv replaces itself with the program, so the child's process ID is the application's
    // own. The window searches by process ID depend on that.
    app_ = std::make_unique<Child>(asUser(std::move(arguments)), environment_);
    return app_->pid > 0 ? app_.get() : nullptr;
}

Child* FanControlMachine::startApp(std::vector<std::string> arguments) {
    if (!launchApp(std::move(arguments))) return nullptr;
    // The icon is told from the application's other windows by size: at most 40 by 40, which the
    // 384-wide panel can't match.
    icon_ = waitForWindow(display(), app_->pid, [](const Rect& r) { return r.width <= 40 && r.height <= 40; });
    return icon_ ? app_.get() : nullptr;
}

std::optional<proc::RunResult> FanControlMachine::runApp(std::vector<std::string> arguments,
                                                         std::chrono::milliseconds limit) const {
    arguments.insert(arguments.begin(), appProgram());
    const auto command = asUser(std::move(arguments));
    // The environment map is flattened to NAME=value strings for proc::run. The command is split
    // too: its first word, setpriv, is the program and the rest are arguments.
    std::vector<std::string> environment;
    for (const auto& [name, value] : environment_) environment.push_back(name + "=" + value);
    return proc::run(command.front(), {command.begin() + 1, command.end()}, environment, limit);
}

std::optional<Rect> FanControlMachine::panel(std::chrono::milliseconds limit) const {
    if (!app_ || app_->pid <= 0) return std::nullopt;
    return waitForWindow(display(), app_->pid, [](const Rect& r) { return r.width == 384; }, limit);
}

std::optional<Rect> FanControlMachine::openPanel(std::chrono::milliseconds limit) {
    // Without a known icon there is nothing to click, so this also returns nothing after
    // launchApp, which doesn't look for one.
    if (!icon_) return std::nullopt;
    // A panel that is already up is returned without another click.
    if (const auto shown = panel()) return shown;
    click(display(), *icon_, 1);
    return panel(limit);
}

bool FanControlMachine::showsAccessible(const std::string& name, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            // Fetched anew on each try, so a bus that isn't ready at first can still be reached
            // before the limit.
            auto bus = parts_->a11y();
            return bus && findAccessible(*bus, QStringLiteral("Calvane"), QString::fromStdString(name)).has_value();
        },
        limit);
}

bool FanControlMachine::pressAccessibly(const std::string& name) {
    auto bus = parts_->a11y();
    if (!bus) return false;
    const auto node = findAccessible(*bus, QStringLiteral("Calvane"), QString::fromStdString(name));
    return node && pressAccessible(*bus, *node);
}

// Finds the words in a picture of the open panel and clicks them. Fails without clicking when no
// panel is up, the grab fails or the phrase isn't found, which a box of zero width signals.
bool FanControlMachine::pressByText(const std::string& text) {
    const auto area = panel();
    if (!area) return false;
    const QImage picture = grabScreen(*area);
    if (picture.isNull()) return false;
    const auto box = findPhrase(readWords(parts_->reader(), picture), text);
    if (box.width == 0) return false;
    // The box is measured from the panel's corner and the click from the screen's. With the panel
    // at 1000, 30 and the words at 20, 100, the click goes to the box at 1020, 130.
    click(display(), Rect{area->x + box.x, area->y + box.y, box.width, box.height}, 1);
    return true;
}

std::string FanControlMachine::press(const std::string& text, std::chrono::milliseconds limit) {
    std::string how;
    // Repeats until one way works and then stops, so a successful press isn't followed by another.
    // eventually checks once more after the deadline, so there is at least one try even with a
    // limit of zero.
    eventually(
        [&] {
            if (pressAccessibly(text))
                how = "accessibility";
            else if (pressByText(text))
                how = "text";
            return !how.empty();
        },
        limit);
    return how;
}

// Runs the grabbing program with this machine's display set for that command alone, leaving the
// test's own environment unchanged. The picture is loaded before the file is removed, and since
// the file name is fixed, only one grab may run at a time.
QImage FanControlMachine::grabScreen(const Rect& area) const {
    const auto file = folder() / "grab.png";
    const std::string command = "DISPLAY=" + display() + " " + CALVANE_SCREEN_GRAB + " " + std::to_string(area.x) +
                                " " + std::to_string(area.y) + " " + std::to_string(area.width) + " " +
                                std::to_string(area.height) + " " + file.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    QImage picture(QString::fromStdString(file.string()));
    fs::remove(file);
    return picture;
}

std::string FanControlMachine::readScreen(const Rect& area) {
    const QImage picture = grabScreen(area);
    if (picture.isNull()) return "";
    return readText(parts_->reader(), picture);
}

std::optional<double> FanControlMachine::smc(const std::string& key) {
    return parts_->smc ? parts_->smc->readValue(key) : std::nullopt;
}

namespace {

// Reads the fan count and then each fan's mode key: with FNum at 2, F0Md and F1Md. A missing
// count, a count below 1 or an unreadable key gives false, so a machine without readable fans
// never passes as manual or automatic.
template <class Accepts>
bool everyFanMode(FanControlMachine& machine, Accepts accepts) {
    const auto count = machine.smc("FNum");
    if (!count || *count < 1) return false;
    for (int fan = 0; fan < static_cast<int>(*count); ++fan) {
        const auto mode = machine.smc("F" + std::to_string(fan) + "Md");
        if (!mode || !accepts(*mode)) return false;
    }
    return true;
}

}  // namespace

bool FanControlMachine::fansManual() {
    return everyFanMode(*this, [](double mode) { return mode == 1; });
}

bool FanControlMachine::fansAutomatic() {
    return everyFanMode(*this, [](double mode) { return mode == 0 || mode == 3; });
}

// Checks only the fans named in the map, so an empty map holds at once. For fan 1 at 2650 it reads
// F1Tg and accepts 2649.5 to 2650.5; a key that can't be read counts as a mismatch.
bool FanControlMachine::fanTargetsAre(const std::map<int, double>& targets) {
    for (const auto& [fan, rpm] : targets) {
        const auto target = smc("F" + std::to_string(fan) + "Tg");
        if (!target || std::abs(*target - rpm) > 0.5) return false;
    }
    return true;
}

}  // namespace calvane::test

// For end-to-end tests of fan control (root only): the virtual Mac's test profile, a fake
// logind on a private system bus, the service launcher on private folders, a private X
// server with a tray (trayer), a session bus with an accessibility bus, and a root-owned
// copy of the signed bundle whose application runs as an unprivileged user, so that only
// the daemon may write the SMC. The test presses the application's buttons through AT-SPI,
// else by their text on the screen, and reads the SMC's keys. Everything it started ends
// with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <QImage>

#include "Calvane/CalvaneApp/testing/TrayHarness.hpp"
#include "Platform/Processes/Run.hpp"

namespace calvane::test {

struct FanControlMachineOptions {
    std::string profile = "test";
    // Further options of the virtual Mac: a tenth of the machine as its load by default.
    std::vector<std::string> macOptions{"--load", "0.1"};
    // `fanControl.customRPM` seeded into the user's defaults (none: nothing is written).
    std::optional<std::map<int, double>> customRPM = std::map<int, double>{{0, 2400}, {1, 2650}};
    // The unprivileged user the application runs as.
    uid_t uid = 65534;
    gid_t gid = 65534;
};

// Why the machine cannot run here (not root; Xvfb, trayer, xdotool, setpriv, dbus-daemon or
// the accessibility bus missing; no signing key or no helper in the bundle), or empty.
std::string fanControlMachineSkipReason();

class FanControlMachine {
public:
    static constexpr const char* helperLabel = "app.calvane.Calvane.FanHelper";

    explicit FanControlMachine(FanControlMachineOptions options = {});
    ~FanControlMachine();
    FanControlMachine(const FanControlMachine&) = delete;
    FanControlMachine& operator=(const FanControlMachine&) = delete;

    // Empty when everything started; else what did not.
    const std::string& problem() const { return problem_; }

    // The parts.
    const std::filesystem::path& folder() const;
    const std::string& display() const;
    const std::string& smcSocket() const;
    const std::string& sessionBus() const;
    const std::string& launcherDirectory() const;
    // The bundle copy and its application program.
    const std::filesystem::path& bundle() const { return bundle_; }
    std::string appProgram() const;
    // The application's environment (private display, buses, SMC, launcher folder, home and
    // XDG folders owned by the unprivileged user, accessibility on).
    const Environment& environment() const { return environment_; }

    // The launcher's administrator's commands, and the state `list` gives the helper.
    std::string launcher(std::vector<std::string> arguments) const;
    std::string helperState() const;
    std::string approveHelper() const;
    std::optional<int> helperPid() const;

    // Starts the application as the unprivileged user with `arguments` and waits (up to 15 s)
    // for its icon to dock; the child is killed and reaped when replaced or when the machine
    // goes. Null when it did not start or did not dock.
    Child* startApp(std::vector<std::string> arguments = {});
    // The same without waiting for the icon (a developer mode that shows none).
    Child* launchApp(std::vector<std::string> arguments = {});
    // Runs the application's program as the unprivileged user to its end (SIGTERM at
    // `limit`): its status and standard output.
    std::optional<proc::RunResult> runApp(std::vector<std::string> arguments, std::chrono::milliseconds limit = 60s) const;
    Child* app() { return app_.get(); }
    std::optional<Rect> icon() const { return icon_; }

    // Clicks the icon and waits for the 384-point panel; its place.
    std::optional<Rect> openPanel(std::chrono::milliseconds limit = 10s);
    std::optional<Rect> panel(std::chrono::milliseconds limit = 100ms) const;

    // Whether the application shows an accessible node named `name` within `limit`.
    bool showsAccessible(const std::string& name, std::chrono::milliseconds limit = 5s);
    // Presses the control named `text` within `limit`: its accessible action where the panel
    // exposes one, else a click on the words read from the screen. How it pressed, "" if not.
    std::string press(const std::string& text, std::chrono::milliseconds limit = 5s);
    // One try of either way: the accessible action of the node named `name`; a click on the
    // words of `text` read in the open panel.
    bool pressAccessibly(const std::string& name);
    bool pressByText(const std::string& text);
    // The text read from an area of the screen (3x, grey, without spaces).
    std::string readScreen(const Rect& area);

    // An SMC key's value, read as root.
    std::optional<double> smc(const std::string& key);
    // Every fan's mode key (F0Md...) at 1, manual; at 0 (or 3), automatic.
    bool fansManual();
    bool fansAutomatic();
    // Each fan's target at `targets` (within half an RPM).
    bool fanTargetsAre(const std::map<int, double>& targets);

    // An area of the screen as a picture (null when it could not be grabbed).
    QImage grabScreen(const Rect& area) const;

private:
    std::vector<std::string> asUser(std::vector<std::string> command) const;

    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string problem_;
    std::filesystem::path bundle_;
    Environment environment_;
    std::unique_ptr<Child> app_;
    std::optional<Rect> icon_;
    uid_t uid_;
    gid_t gid_;
};

// Checks `condition` every 50 ms until it holds or `limit` has passed; whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

}  // namespace calvane::test

// The launcher as a program, driven through the daemon service of a small signed app that
// runs from a bundle assembled in a private root-owned folder under /tmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/Processes/Run.hpp"
#include "Platform/ServiceManagement/DaemonService.hpp"
#include "Platform/Testing/Eventually.hpp"
#include "Platform/Testing/Pipe.hpp"
#include "Platform/Testing/RunAs.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/Launcher/Launcher.hpp"
#include "VirtualMac/Launcher/testing/LauncherProcess.hpp"
#include "Platform/XPC/Frame.hpp"
#include "Platform/XPC/HashBudget.hpp"
#include "Platform/XPC/Limits.hpp"

namespace calvane::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string label(FanControlIdentity::label);
const std::string plistName(FanControlIdentity::plistName);

std::string daemonPlist(const std::string& program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Label</key><string>" + label + "</string>"
           "<key>MachServices</key><dict><key>" + label + "</key><true/></dict>"
           "<key>BundleProgram</key><string>" + program + "</string></dict></plist>\n";
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void install(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::remove(to);
    fs::copy_file(from, to);
    ::chmod(to.c_str(), 0755);
}

// One line to a service's socket; the answer up to the closing of the connection (empty
// when it was closed without an answer), or nothing when nobody answered within `limit`.
std::optional<std::string> ask(const std::string& socketPath, const std::string& line, std::chrono::milliseconds limit = 5s) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return std::nullopt;
    const std::string request = line + "\n";
    (void)!::send(s.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd p{s.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(s.get(), buffer, sizeof(buffer));
        if (n <= 0) break;
        answer.append(buffer, size_t(n));
    }
    return answer;
}

// Runs `body` in a child process as nobody (uid and gid 65534, no supplementary groups); its
// exit status is what `body` returns.
pid_t asNobodyInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(126);
        ::_exit(body());
    }
    return child;
}

// The exit status of a child, or -1 when it did not exit normally.
int exitStatusOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A pipe whose reading end a test waits on and whose writing end another process signals on.
struct Handshake : calvane::test::Pipe {
    // Whether a byte came (or the writing end closed) within `limit`.
    bool wait(std::chrono::milliseconds limit = 30s) const {
        pollfd p{reading.get(), POLLIN, 0};
        char byte;
        return ::poll(&p, 1, int(limit.count())) == 1 && ::read(reading.get(), &byte, 1) >= 0;
    }
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the launcher runs as root only, and its tests need root to run it";
        // Root-owned, and open to others for reading so that an unprivileged caller reaches the sockets.
        ::chmod(folder.path().c_str(), 0755);
        state = folder.path() / "state";
        runtime = (folder.path() / "run").string();
        bundle = folder.path() / "Apps" / "Test.app";
        app = bundle / "Contents" / "MacOS" / "CalvaneTestApp";
        helper = bundle / "Contents" / "MacOS" / "CalvaneHelper";
        install(CALVANE_LAUNCHER_TEST_APP, app);
        install(CALVANE_LAUNCHER_TEST_DAEMON, helper);
        write(bundle / "Contents" / "Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>app.calvane.Calvane</string></dict></plist>");
        write(bundle / "Contents" / "Library" / "LaunchDaemons" / plistName, daemonPlist("Contents/MacOS/CalvaneHelper"));
        startLauncher();
    }

    void TearDown() override { stopLauncher(); }

    void startLauncher() { startLauncherWith(nullptr); }

    // Starts the launcher from this test's own build of it, in a child process, with its
    // options changed by `adjust` (which runs in that child); the program itself without one.
    void startLauncherWith(const std::function<void(LauncherOptions&)>& adjust) {
        const std::string log = (folder.path() / "launcher.log").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (!adjust) {
                ::execl(CALVANE_LAUNCHER_PROGRAM, CALVANE_LAUNCHER_PROGRAM, "--state-dir", state.c_str(), "--runtime-dir",
                        runtime.c_str(), "--smc-socket", "/run/test/smc.sock", "--system-bus", "unix:path=/run/test/bus", nullptr);
                ::_exit(127);
            }
            sigset_t stops;
            sigemptyset(&stops);
            sigaddset(&stops, SIGTERM);
            sigaddset(&stops, SIGINT);
            ::sigprocmask(SIG_BLOCK, &stops, nullptr);
            setLogToStandardError(true);
            LauncherOptions options;
            options.stateDirectory = state.string();
            options.runtimeDirectory = runtime;
            options.smcSocket = "/run/test/smc.sock";
            options.systemBus = "unix:path=/run/test/bus";
            adjust(options);
            Launcher child(std::move(options));
            if (const auto problem = child.start()) {
                std::fprintf(stderr, "calvane-launcher: %s\n", problem->c_str());
                ::_exit(1);
            }
            child.run();
            ::_exit(0);
        }
        launcher = proc::Pidfd::open(pid);
        ASSERT_TRUE(launcher);
        // Ready once it lists: a control socket a killed launcher left behind refuses connections.
        ASSERT_TRUE(test::eventually([&] { return std::holds_alternative<Reply>(call(runtime, {"list", "", "", ""}, 1s)); }, 30s))
            << launcherLog();
    }

    // Kills the launcher as a crash would, leaving its sockets and state behind.
    void killLauncher() {
        launcher->sendSignal(SIGKILL);
        EXPECT_TRUE(launcher->waitForExit(10s));
        ::waitpid(launcher->pid(), nullptr, 0);
        launcher.reset();
    }

    void stopLauncher() {
        if (!launcher) return;
        launcher->sendSignal(SIGTERM);
        EXPECT_TRUE(launcher->waitForExit(10s));
        ::waitpid(launcher->pid(), nullptr, 0);
        launcher.reset();
    }

    std::string launcherLog() const { return readBytes(folder.path() / "launcher.log"); }

    // Runs the bundle's app with a daemon-service command; its one line of output.
    std::string runApp(const std::string& command, const std::string& plist = plistName) const {
        const auto result = proc::run(app.string(), {runtime, command, plist}, {}, 20s);
        if (!result || !result->exitedNormally) return "<app failed>";
        std::string out = result->output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::string approve(const std::string& bundlePath = "") const {
        std::vector<std::string> arguments{"approve", label, "--runtime-dir", runtime};
        if (!bundlePath.empty()) arguments.insert(arguments.end(), {"--bundle", bundlePath});
        const auto result = proc::run(CALVANE_LAUNCHER_PROGRAM, arguments, {}, 10s);
        return result && result->exitedNormally && result->exitStatus == 0 ? result->output : "<approve failed>";
    }

    std::string list() const {
        const auto result = proc::run(CALVANE_LAUNCHER_PROGRAM, {"list", "--runtime-dir", runtime}, {}, 10s);
        return result ? result->output : "<list failed>";
    }

    void registerAndApprove() {
        ASSERT_EQ(runApp("register"), "ok") << launcherLog();
        ASSERT_EQ(approve(), label + ": enabled\n") << launcherLog();
    }

    std::string serviceSocket() const { return serviceSocketPath(runtime, label); }

    // A bundle of the signed test app and daemon named `name` in a home folder of nobody's,
    // all of it nobody's; the path of its app.
    fs::path nobodysBundle(const std::string& name) {
        const fs::path home = folder.path() / "home";
        const fs::path other = home / name;
        const fs::path otherApp = other / "Contents" / "MacOS" / "CalvaneTestApp";
        install(CALVANE_LAUNCHER_TEST_APP, otherApp);
        install(CALVANE_LAUNCHER_TEST_DAEMON, other / "Contents" / "MacOS" / "CalvaneHelper");
        write(other / "Contents" / "Info.plist", readBytes(bundle / "Contents" / "Info.plist"));
        write(other / "Contents" / "Library" / "LaunchDaemons" / plistName, daemonPlist("Contents/MacOS/CalvaneHelper"));
        for (const auto& entry : fs::recursive_directory_iterator(home)) EXPECT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        EXPECT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        return otherApp;
    }
    // What `program` run as nobody with a daemon-service command prints.
    std::string asNobody(const fs::path& program, const std::string& command) const {
        const auto result = test::runAs(65534, 65534, program.string(), {runtime, command, plistName});
        return result ? result->output : "<failed>";
    }

    test::TemporaryFolder folder;
    fs::path state, bundle, app, helper;
    std::string runtime;
    std::optional<proc::Pidfd> launcher;
};

TEST(DaemonServiceWithoutLauncher, IsNotFoundAndFailsWithADescription) {
    test::TemporaryFolder empty;
    DaemonService service(plistName, [](const ApprovalNotification&) { ADD_FAILURE(); }, empty.path().string());
    EXPECT_EQ(service.status(), ServiceStatus::notFound);
    const auto error = service.registerService();
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("No service launcher answers"), std::string::npos) << error->description;
    auto done = std::make_shared<std::promise<std::optional<ServiceManagementError>>>();
    auto future = done->get_future();
    service.unregister([done](auto e) { done->set_value(e); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    service.openSystemSettingsLoginItems();  // posts nothing without a launcher
}

TEST_F(LauncherTest, WalksTheFourStatesAndLeadsToTheApproval) {
    EXPECT_EQ(runApp("status"), "notRegistered");
    EXPECT_EQ(runApp("status", "missing.plist"), "notFound");
    EXPECT_EQ(runApp("register"), "ok") << launcherLog();
    EXPECT_EQ(runApp("status"), "requiresApproval");
    EXPECT_FALSE(fs::exists(serviceSocket())) << "only enabled services have a socket";

    EXPECT_EQ(runApp("await"), "notification: Calvane's fan helper needs approval | An administrator allows it by running: "
                               "sudo calvane-launcher approve app.calvane.Calvane.FanHelper --bundle " + bundle.string());
    EXPECT_NE(list().find(label + "\trequiresApproval (approval awaited)\t" + bundle.string()), std::string::npos) << list();

    EXPECT_EQ(approve(), label + ": enabled\n");
    EXPECT_EQ(runApp("status"), "enabled");
    EXPECT_TRUE(fs::exists(serviceSocket()));
    EXPECT_EQ(runApp("await"), "") << "nothing to approve any more";
    EXPECT_EQ(runApp("register"), "ok") << "registering again keeps the approval";
    EXPECT_EQ(runApp("status"), "enabled");

    // The registrations outlive the launcher.
    stopLauncher();
    EXPECT_FALSE(fs::exists(serviceSocket()));
    startLauncher();
    EXPECT_EQ(runApp("status"), "enabled");
    EXPECT_TRUE(fs::exists(serviceSocket()));

    EXPECT_EQ(runApp("unregister"), "ok");
    EXPECT_EQ(runApp("status"), "notRegistered");
    EXPECT_FALSE(fs::exists(serviceSocket()));
    EXPECT_EQ(runApp("unregister").rfind("error: ", 0), 0u);
}

TEST_F(LauncherTest, RefusesRegistrationsThatBreakTheBundleRules) {
    auto daemons = bundle / "Contents" / "Library" / "LaunchDaemons";
    write(daemons / "outside.plist", daemonPlist("../../../../bin/sh"));
    write(daemons / "absolute.plist", daemonPlist("/bin/sh"));
    write(daemons / "missing.plist", daemonPlist("Contents/MacOS/Nothing"));
    fs::create_symlink("/bin/true", bundle / "Contents" / "MacOS" / "Link");
    write(daemons / "link.plist", daemonPlist("Contents/MacOS/Link"));
    fs::create_symlink(fs::path(CALVANE_LAUNCHER_TEST_DAEMON).parent_path(), bundle / "Contents" / "Linked");
    write(daemons / "linked-folder.plist", daemonPlist("Contents/Linked/calvane-launcher-test-daemon"));
    fs::create_symlink(daemons / plistName, daemons / "symlinked.plist");
    struct Case {
        std::string plist;
        std::string error;
    };
    const Case cases[] = {
        {"outside.plist", "does not stay inside the bundle"},
        {"absolute.plist", "must be relative"},
        {"missing.plist", "does not exist"},
        {"link.plist", "symbolic link"},
        {"linked-folder.plist", "symbolic link"},
        {"symlinked.plist", "symbolic link"},
        {"../Info.plist", "is not a property list's file name"},
        {"nothing.plist", "does not exist"},
    };
    for (const auto& c : cases) {
        const auto out = runApp("register", c.plist);
        EXPECT_EQ(out.rfind("error: ", 0), 0u) << c.plist << ": " << out;
        EXPECT_NE(out.find(c.error), std::string::npos) << c.plist << ": " << out;
    }

    // Only the kernel names the caller: a program outside any bundle has none to register.
    DaemonService notInABundle(plistName, {}, runtime);
    const auto error = notInABundle.registerService();
    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("does not run from an app bundle"), std::string::npos) << error->description;
    EXPECT_EQ(list(), "No services are registered.\n");

    // The app itself must be validly signed: its signature's trailer cut, it is not.
    std::string bytes = readBytes(app);
    bytes.pop_back();
    fs::remove(app);
    write(app, bytes);
    ::chmod(app.c_str(), 0755);
    EXPECT_EQ(runApp("register"), "error: The calling app is not validly signed: not signed");
    EXPECT_EQ(list(), "No services are registered.\n");
}

TEST_F(LauncherTest, AnswersMalformedRequestsWithAnError) {
    auto unknown = call(runtime, {"frobnicate", "", ""});
    ASSERT_TRUE(std::holds_alternative<Reply>(unknown));
    EXPECT_EQ(std::get<Reply>(unknown).error, "Unknown command \"frobnicate\".");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", controlSocketPath(runtime).c_str());
    const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string frames = *xpc::encodeFrame("not json") + *xpc::encodeFrame("{\"plist\":\"x.plist\"}") +
                               std::string("\xff\xff\xff\xff", 4);  // announces more than a frame may hold
    ASSERT_EQ(::send(s.get(), frames.data(), frames.size(), MSG_NOSIGNAL), ssize_t(frames.size()));
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(s.get(), buffer, sizeof(buffer))) > 0;) received.append(buffer, size_t(n));
    xpc::FrameReader reader;
    std::vector<std::string> replies;
    reader.feed(received, replies);
    ASSERT_EQ(replies.size(), 3u) << received;
    for (const auto& payload : replies) {
        const auto reply = decodeReply(payload);
        ASSERT_TRUE(reply) << payload;
        EXPECT_FALSE(reply->ok);
    }
    EXPECT_NE(replies[0].find("Malformed request"), std::string::npos) << replies[0];
    EXPECT_NE(replies[2].find("too large"), std::string::npos) << replies[2];
    EXPECT_EQ(runApp("status"), "notRegistered") << "the launcher still serves";

    // A connection that stalls in the middle of a request is closed.
    const Fd stalled(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(stalled.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(stalled.get(), "\0\0", 2, MSG_NOSIGNAL), 2);
    const auto started = std::chrono::steady_clock::now();
    pollfd p{stalled.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 15000), 1);
    EXPECT_EQ(::read(stalled.get(), buffer, sizeof(buffer)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
}

TEST_F(LauncherTest, ApprovalComesFromRootOnly) {
    ASSERT_EQ(runApp("register"), "ok");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        const auto result = call(runtime, {"approve", "", label});
        const auto* reply = std::get_if<Reply>(&result);
        ::_exit(reply && !reply->ok && reply->error == "Only root may approve services." ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(runApp("status"), "requiresApproval");
    EXPECT_NE(launcherLog().find("Refused approval of " + label + " asked by uid 65534"), std::string::npos) << launcherLog();
}

TEST_F(LauncherTest, StartsTheDaemonOnTheFirstConnectionWithACleanEnvironment) {
    registerAndApprove();
    const auto answer = ask(serviceSocket(), "report");
    ASSERT_TRUE(answer && !answer->empty()) << launcherLog();
    const auto report = nlohmann::json::parse(*answer);
    EXPECT_EQ(report["uid"], 0);
    EXPECT_EQ(report["euid"], 0);
    EXPECT_EQ(report["groups"], 0);
    EXPECT_TRUE(report["fd3Listening"].get<bool>());
    const int pid = report["pid"];
    std::vector<std::string> environment = report["environment"];
    std::sort(environment.begin(), environment.end());
    EXPECT_EQ(environment, (std::vector<std::string>{"CALVANE_SMC_SOCKET=/run/test/smc.sock",
                                                     "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/test/bus",
                                                     "LISTEN_FDNAMES=" + label, "LISTEN_FDS=1",
                                                     "LISTEN_PID=" + std::to_string(pid)}));
    // The same daemon serves the next connection.
    const auto again = ask(serviceSocket(), "report");
    ASSERT_TRUE(again && !again->empty());
    EXPECT_EQ(nlohmann::json::parse(*again)["pid"], pid);
    EXPECT_NE(list().find("running as pid " + std::to_string(pid)), std::string::npos) << list();

    // After it exits with a failure it is started again (at once), and its exit status is kept.
    EXPECT_EQ(ask(serviceSocket(), "exit 3"), "bye\n");
    auto gone = proc::Pidfd::open(pid);
    if (gone) {
        EXPECT_TRUE(gone->waitForExit(5s));
    }
    const auto restarted = ask(serviceSocket(), "report");
    ASSERT_TRUE(restarted && !restarted->empty()) << launcherLog();
    const int second = nlohmann::json::parse(*restarted)["pid"];
    EXPECT_NE(second, pid);
    EXPECT_NE(list().find("last exited with status 3"), std::string::npos) << list();

    // Unregistering stops it.
    auto running = proc::Pidfd::open(second);
    ASSERT_TRUE(running);
    EXPECT_EQ(runApp("unregister"), "ok");
    EXPECT_TRUE(running->waitForExit(5s));
    EXPECT_FALSE(ask(serviceSocket(), "report")) << "the socket is gone";
    struct stat st {};
    ASSERT_EQ(::stat((state / "logs" / (label + ".log")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LauncherTest, StartsOnlyATrustedDaemonSignedAsItsLabelByTheAppsTeam) {
    registerAndApprove();
    const fs::path macOS = helper.parent_path();
    const fs::path spare = folder.path() / "spare";
    auto resign = [&](const std::string& identifier, const std::string& team) {
        install(CALVANE_LAUNCHER_TEST_DAEMON, helper);
        const auto result = proc::run(CALVANE_CODESIGN_PROGRAM,
                                      {"sign", "--key", CALVANE_SIGNING_KEY_PATH, "--identifier", identifier, "--team", team, helper.string()},
                                      {}, 30s);
        ASSERT_TRUE(result && result->exitedNormally && result->exitStatus == 0);
    };
    auto editBytes = [&](const std::function<void(std::string&)>& edit) {
        install(CALVANE_LAUNCHER_TEST_DAEMON, helper);
        std::string bytes = readBytes(helper);
        edit(bytes);
        write(helper, bytes);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    };
    const Case cases[] = {
        {"signed as the app", [&] { install(CALVANE_LAUNCHER_TEST_APP, helper); }, "signed as \"app.calvane.Calvane\""},
        {"signed by another team", [&] { resign(label, "OTHERTEAM1"); }, "of team \"OTHERTEAM1\""},
        {"signed as a longer identifier", [&] { resign(label + "2", std::string(FanControlIdentity::teamID)); }, "not as required"},
        {"a byte of code flipped", [&] { editBytes([](std::string& b) { b[b.size() / 2] ^= 1; }); }, "does not match"},
        {"trailer cut", [&] { editBytes([](std::string& b) { b.pop_back(); }); }, "not signed"},
        {"unsigned", [&] { install("/bin/true", helper); }, "not signed"},
        {"group-writable file", [&] { install(CALVANE_LAUNCHER_TEST_DAEMON, helper); ::chmod(helper.c_str(), 0775); }, "writable by others"},
        {"file owned by a user", [&] { install(CALVANE_LAUNCHER_TEST_DAEMON, helper); ASSERT_EQ(::chown(helper.c_str(), 65534, 65534), 0); },
         "owned by uid 65534"},
        {"folder writable by others", [&] { install(CALVANE_LAUNCHER_TEST_DAEMON, helper); ::chmod(macOS.c_str(), 0777); }, "writable by others"},
        {"folder owned by a user", [&] { ASSERT_EQ(::chown(bundle.c_str(), 65534, 65534), 0); }, "owned by uid 65534"},
        {"symbolic link", [&] { install(CALVANE_LAUNCHER_TEST_DAEMON, spare); fs::remove(helper); fs::create_symlink(spare, helper); },
         "symbolic link"},
    };
    for (const auto& c : cases) {
        c.arrange();
        // A connection made while the launcher still closes the previous case's may go
        // with those; the next one is checked afresh.
        std::string log;
        std::size_t refusal = std::string::npos;
        for (int attempt = 0; attempt < 3 && refusal == std::string::npos; ++attempt) {
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(ask(serviceSocket(), "report", 10s), "") << c.name << ": the pending connection is closed";
            EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
            log = launcherLog();
            refusal = log.rfind("Not starting " + label + ": ");
        }
        ASSERT_NE(refusal, std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.reason, refusal), std::string::npos) << c.name << "\n" << log.substr(refusal);
        // Put things back.
        ::chmod(macOS.c_str(), 0755);
        ASSERT_EQ(::chown(bundle.c_str(), 0, 0), 0);
        install(CALVANE_LAUNCHER_TEST_DAEMON, helper);
        std::ofstream(folder.path() / "launcher.log", std::ios::trunc).close();
    }
    // The trusted daemon is checked before it starts: slow on a busy machine.
    const auto answer = ask(serviceSocket(), "report", 30s);
    ASSERT_TRUE(answer && !answer->empty()) << launcherLog();
    EXPECT_EQ(nlohmann::json::parse(*answer)["uid"], 0);
}

TEST_F(LauncherTest, HoldsADaemonThatDiesAtOnce) {
    registerAndApprove();
    // The daemon must end within the launcher's instant-death time of its start. On a busy
    // machine its start alone can take longer; a daemon that failed later is started again
    // at once, and that one is asked to die.
    const auto deaths = [&](const std::string& text) {
        const std::string log = launcherLog();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    };
    for (std::size_t attempt = 1; attempt <= 5 && deaths("exited with status 1 at once") == 0; ++attempt) {
        EXPECT_EQ(ask(serviceSocket(), "die 1"), "");
        ASSERT_TRUE(test::eventually([&] { return deaths("exited with status 1") >= attempt; })) << launcherLog();
    }
    ASSERT_GT(deaths("exited with status 1 at once"), 0u) << launcherLog();
    EXPECT_FALSE(ask(serviceSocket(), "report", 700ms)) << "no start again within the throttle";
    EXPECT_NE(list().find("last exited with status 1"), std::string::npos) << list();
    EXPECT_NE(launcherLog().find("exited with status 1 at once"), std::string::npos) << launcherLog();
}

// Another user registers the label from a bundle of their own, with a copy of the signed app:
// it waits beside the approved registration, whose daemon keeps running, and only an
// approval that names its path replaces the approved one.
TEST_F(LauncherTest, ASecondBundleWaitsBesideTheApprovedOneAndNeverStopsItsDaemon) {
    registerAndApprove();
    const auto first = ask(serviceSocket(), "report");
    ASSERT_TRUE(first && !first->empty()) << launcherLog();
    const int pid = nlohmann::json::parse(*first)["pid"];
    auto daemon = proc::Pidfd::open(pid);
    ASSERT_TRUE(daemon);

    const fs::path evilApp = nobodysBundle("Evil.app");
    const fs::path evil = folder.path() / "home" / "Evil.app";

    EXPECT_EQ(asNobody(evilApp, "register"), "ok\n") << launcherLog();
    EXPECT_EQ(asNobody(evilApp, "status"), "requiresApproval\n");
    EXPECT_EQ(asNobody(evilApp, "await"), "notification: Calvane's fan helper needs approval | An administrator allows it "
                                          "by running: sudo calvane-launcher approve " + label + " --bundle " + evil.string() + "\n");
    EXPECT_TRUE(daemon->isAlive()) << launcherLog();
    EXPECT_EQ(runApp("status"), "enabled");
    const auto listed = list();
    EXPECT_NE(listed.find(label + "\tenabled\t" + bundle.string() + "\trunning as pid " + std::to_string(pid)), std::string::npos) << listed;
    EXPECT_NE(listed.find(label + "\trequiresApproval (approval awaited)\t" + evil.string()), std::string::npos) << listed;

    // A bare approval refuses and names both; only root or the registering user unregisters.
    const auto bare = call(runtime, {"approve", "", label, ""});
    ASSERT_TRUE(std::holds_alternative<Reply>(bare));
    EXPECT_EQ(std::get<Reply>(bare).error, "More than one bundle is registered for " + label + ": " + bundle.string() +
                                               " (approved), " + evil.string() +
                                               " (waiting). Name the one to approve: calvane-launcher approve " + label +
                                               " --bundle PATH");
    EXPECT_EQ(asNobody(app, "unregister"), "error: Only root or the user who registered " + label + " from " + bundle.string() +
                                               " may unregister it.\n");
    EXPECT_EQ(approve(bundle.string()), label + ": enabled\n") << "approving the approved bundle changes nothing";
    EXPECT_TRUE(daemon->isAlive());
    const auto again = ask(serviceSocket(), "report");
    ASSERT_TRUE(again && !again->empty());
    EXPECT_EQ(nlohmann::json::parse(*again)["pid"], pid);

    // Naming the other bundle replaces the approved one deliberately: its daemon stops.
    EXPECT_EQ(approve(evil.string()), label + ": enabled\n") << launcherLog();
    EXPECT_TRUE(daemon->waitForExit(5s));
    EXPECT_EQ(runApp("status"), "requiresApproval");
    EXPECT_EQ(asNobody(evilApp, "status"), "enabled\n");
}

// Another user's copies of the signed app can keep only a few registrations waiting, so they
// cannot grow the launcher's state and its work on every change without end.
TEST_F(LauncherTest, AnotherUserKeepsOnlyAFewRegistrationsWaiting) {
    registerAndApprove();
    std::vector<fs::path> copies;
    for (std::size_t i = 0; i <= maximumWaitingPerUser; ++i) copies.push_back(nobodysBundle("Copy" + std::to_string(i) + ".app"));
    for (std::size_t i = 0; i < maximumWaitingPerUser; ++i) EXPECT_EQ(asNobody(copies[i], "register"), "ok\n") << i;
    EXPECT_EQ(asNobody(copies.back(), "register"),
              "error: User 65534 already has 8 registrations waiting for approval; unregister one first.\n");
    EXPECT_EQ(asNobody(copies[0], "register"), "ok\n") << "registering again is no new registration";
    // One fewer waiting leaves room again; root's approved bundle was never touched.
    EXPECT_EQ(asNobody(copies[0], "unregister"), "ok\n");
    EXPECT_EQ(asNobody(copies.back(), "register"), "ok\n");
    EXPECT_EQ(runApp("status"), "enabled");
}

// A daemon that was killed or failed is started again without waiting for a connection, so
// that its start-up runs; one that exited with 0 is left until the next connection.
TEST_F(LauncherTest, RestartsADaemonThatWasKilledOrFailedAtOnce) {
    registerAndApprove();
    struct Case {
        std::string name;
        std::function<void(int pid)> end;
        std::string lastExit;
        bool restarted;
    };
    const Case cases[] = {
        {"exit 0", [&](int) { EXPECT_EQ(ask(serviceSocket(), "exit 0"), "bye\n"); }, "exited with status 0", false},
        {"exit 3", [&](int) { EXPECT_EQ(ask(serviceSocket(), "exit 3"), "bye\n"); }, "exited with status 3", true},
        {"SIGKILL", [&](int pid) { ::kill(pid, SIGKILL); }, "killed by signal 9", true},
    };
    for (const auto& c : cases) {
        const auto answer = ask(serviceSocket(), "report");
        ASSERT_TRUE(answer && !answer->empty()) << c.name << "\n" << launcherLog();
        const int pid = nlohmann::json::parse(*answer)["pid"];
        auto daemon = proc::Pidfd::open(pid);
        ASSERT_TRUE(daemon);
        c.end(pid);
        ASSERT_TRUE(daemon->waitForExit(5s)) << c.name;
        // `list` answers after the launcher has reaped it and, where due, started it again;
        // a start held by the throttle comes within 10 s.
        EXPECT_TRUE(test::eventually([&] { return list().find("last " + c.lastExit) != std::string::npos; })) << c.name << list();
        if (c.restarted) {
            EXPECT_TRUE(test::eventually([&] { return list().find("running as pid") != std::string::npos; }, 15s)) << c.name << list();
            EXPECT_EQ(list().find("running as pid " + std::to_string(pid) + "\t"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(list().find("running as pid"), std::string::npos) << c.name << list();
        }
    }
}

// Daemons end with their launcher (SIGTERM as their parent-death signal), and a launcher
// started after one was killed starts no daemon while the one it left still ends.
TEST_F(LauncherTest, DaemonsEndWithTheirLauncherAndARestartedOneStartsNoSecond) {
    registerAndApprove();
    auto started = [&] {
        const auto answer = ask(serviceSocket(), "report", 20s);
        return answer && !answer->empty() ? std::optional<int>(nlohmann::json::parse(*answer)["pid"].get<int>()) : std::nullopt;
    };
    const auto first = started();
    ASSERT_TRUE(first) << launcherLog();
    auto daemon = proc::Pidfd::open(*first);
    ASSERT_TRUE(daemon);
    killLauncher();
    EXPECT_TRUE(daemon->waitForExit(5s)) << "the daemon outlived its launcher";

    startLauncher();
    const auto second = started();
    ASSERT_TRUE(second) << launcherLog();
    auto lingering = proc::Pidfd::open(*second);
    ASSERT_TRUE(lingering);
    EXPECT_EQ(ask(serviceSocket(), "linger 2"), "ok\n");
    killLauncher();
    startLauncher();
    const auto third = started();
    ASSERT_TRUE(third) << launcherLog();
    EXPECT_FALSE(lingering->isAlive()) << "a second daemon started while the first still ran\n" << launcherLog();
    EXPECT_NE(*third, *second);
    EXPECT_EQ(test::processesRunning(helper), std::vector<int>{*third});
}

// The administrator approved a daemon signed by the app's team: an app of the same bundle now
// signed by another team registers afresh, waits for a new approval, and the daemon stops.
TEST_F(LauncherTest, ReRegisteringUnderAnotherSigningTeamDropsTheApproval) {
    registerAndApprove();
    const auto first = ask(serviceSocket(), "report");
    ASSERT_TRUE(first && !first->empty()) << launcherLog();
    auto daemon = proc::Pidfd::open(nlohmann::json::parse(*first)["pid"].get<int>());
    ASSERT_TRUE(daemon);
    EXPECT_EQ(runApp("register"), "ok") << "the same registration again changes nothing";
    EXPECT_EQ(runApp("status"), "enabled");
    EXPECT_TRUE(daemon->isAlive());

    install(CALVANE_LAUNCHER_TEST_APP, app);
    const auto signing = proc::run(CALVANE_CODESIGN_PROGRAM, {"sign", "--key", CALVANE_SIGNING_KEY_PATH, "--identifier",
                                                              "app.calvane.Calvane", "--team", "OTHERTEAM1", app.string()},
                                   {}, 30s);
    ASSERT_TRUE(signing && signing->exitedNormally && signing->exitStatus == 0);
    EXPECT_EQ(runApp("register"), "ok") << launcherLog();
    EXPECT_EQ(runApp("status"), "requiresApproval");
    EXPECT_TRUE(daemon->waitForExit(10s)) << launcherLog();
    EXPECT_FALSE(fs::exists(serviceSocket()));
}

// The daemon a killed launcher left may have ended with the fans held: once it has ended, the
// next launcher starts a fresh one at once, without waiting for a connection.
TEST_F(LauncherTest, StartsAFreshDaemonAtOnceWhenAnEarlierLaunchersOneHasEnded) {
    registerAndApprove();
    const auto first = ask(serviceSocket(), "report");
    ASSERT_TRUE(first && !first->empty()) << launcherLog();
    const int leftover = nlohmann::json::parse(*first)["pid"];
    auto lingering = proc::Pidfd::open(leftover);
    ASSERT_TRUE(lingering);
    // Time enough for the next launcher to find it still running.
    EXPECT_EQ(ask(serviceSocket(), "linger 5"), "ok\n");
    killLauncher();
    startLauncher();
    ASSERT_NE(launcherLog().find("left by an earlier launcher still runs (pid " + std::to_string(leftover) + ")"), std::string::npos)
        << launcherLog();
    ASSERT_TRUE(lingering->waitForExit(15s));
    std::string listed;
    EXPECT_TRUE(test::eventually([&] { return (listed = list()).find("running as pid") != std::string::npos; }, 10s))
        << listed << launcherLog();
    const auto at = listed.find("running as pid ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(std::stoi(listed.substr(at + 15)), leftover) << listed;
}

// Another user's program whose check takes long (a large or changing file to hash, and 60
// register requests in one write) delays neither root's requests nor the restart of a killed
// daemon. The check is held here for as long as the test needs, as such a file would hold it.
TEST_F(LauncherTest, AnotherUsersChecksDelayNeitherRootNorARestart) {
    Handshake entered, release;
    stopLauncher();
    startLauncherWith([&](LauncherOptions& options) {
        entered.reading.reset();
        release.writing.reset();
        options.checkSignature = [began = entered.writing.get(), held = release.reading.get()](
                                     int fd, const codesign::HashGate& mayHash) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_uid == 65534) {
                (void)!::write(began, "c", 1);
                char go;
                (void)!::read(held, &go, 1);  // until the test closes its end
            }
            return codesign::Verifier::trusted().check(fd, mayHash);
        };
    });
    entered.writing.reset();
    release.reading.reset();
    registerAndApprove();
    const auto first = ask(serviceSocket(), "report");
    ASSERT_TRUE(first && !first->empty()) << launcherLog();
    const int pid = nlohmann::json::parse(*first)["pid"];

    const fs::path evilApp = nobodysBundle("Evil.app");
    Handshake output;
    const pid_t hostile = asNobodyInChild([&] {
        ::dup2(output.writing.get(), 1);
        ::execl(evilApp.c_str(), evilApp.c_str(), runtime.c_str(), "flood", plistName.c_str(), nullptr);
        return 127;
    });
    output.writing.reset();
    ASSERT_TRUE(entered.wait()) << "the check of nobody's program began\n" << launcherLog();

    const auto listed = call(runtime, {"list", "", "", ""}, 10s);
    EXPECT_TRUE(std::holds_alternative<Reply>(listed) && std::get<Reply>(listed).ok) << "root's list is answered";
    EXPECT_EQ(runApp("status"), "enabled") << "root's own check is answered";
    ::kill(pid, SIGKILL);
    std::string after;
    EXPECT_TRUE(test::eventually([&] {
        const auto at = (after = list()).find("running as pid ");
        return at != std::string::npos && std::stoi(after.substr(at + 15)) != pid;
    }, 15s)) << "the killed daemon is started again\n" << after << launcherLog();

    release.writing.reset();
    EXPECT_EQ(exitStatusOf(hostile), 0);
    char buffer[256];
    const ssize_t n = ::read(output.reading.get(), buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))), "ok\n") << "each of its requests is answered in turn";
}

// A caller's program is checked only up to the daemon's bound for its peers: a larger one is
// refused before it is hashed.
TEST_F(LauncherTest, RefusesACallerProgramLargerThanTheDaemonChecks) {
    const fs::path largeApp = nobodysBundle("Large.app");
    // The signed app, a hole, and its last bytes (its signature block) again at the end.
    const std::string bytes = readBytes(largeApp);
    const std::string tail = bytes.substr(bytes.size() - 4096);
    {
        const Fd file(::open(largeApp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_TRUE(file);
        ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
        const off_t size = codesign::maximumPeerProgramSize + (1 << 20);
        ASSERT_EQ(::pwrite(file.get(), tail.data(), tail.size(), size - off_t(tail.size())), ssize_t(tail.size()));
    }
    EXPECT_EQ(asNobody(largeApp, "register"), "error: The calling app is too large to check (over 256 MiB).\n") << launcherLog();
    EXPECT_EQ(list(), "No services are registered.\n");
}

// A user whose program changes before each check (its change time moves, so no verdict is
// reused) has it hashed only while that user's budget lasts; then its registrations are
// refused unhashed and told why. A program of that user's already checked costs nothing and
// is served, and so are root's list and root's own registration.
TEST_F(LauncherTest, ChecksOfAChangingProgramStopAtItsUsersHashingBudget) {
    const fs::path checkedApp = nobodysBundle("Checked.app");
    const fs::path changingApp = nobodysBundle("Changing.app");
    const auto size = fs::file_size(changingApp);
    Handshake hashed;
    stopLauncher();
    startLauncherWith([&](LauncherOptions& options) {
        hashed.reading.reset();
        // Room for three checks and a half; the clock stands still, so none comes back.
        xpc::limits().hashedBytesPerUser = 3 * size + size / 2;
        xpc::hashBudget().setClock([] { return 0.0; });
        // Each program let through to be hashed is told to the test.
        options.checkSignature = [told = hashed.writing.get()](int fd, const codesign::HashGate& mayHash) {
            return codesign::Verifier::trusted().check(fd, [&](off_t bytes) {
                const bool may = mayHash(bytes);
                if (may) (void)!::write(told, "h", 1);
                return may;
            });
        };
    });
    hashed.writing.reset();
    const auto changedAndRegistered = [&] {
        struct stat before {}, after {};
        ::stat(changingApp.c_str(), &before);
        do {
            ::chmod(changingApp.c_str(), 0755);
            ::stat(changingApp.c_str(), &after);
        } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
        return asNobody(changingApp, "register");
    };
    const std::string refused = "error: The launcher checks no more programs of this user for now; try again later.\n";
    EXPECT_EQ(asNobody(checkedApp, "register"), "ok\n") << launcherLog();
    EXPECT_EQ(changedAndRegistered(), "ok\n");
    EXPECT_EQ(changedAndRegistered(), "ok\n");
    EXPECT_EQ(changedAndRegistered(), refused) << launcherLog();
    EXPECT_EQ(changedAndRegistered(), refused);
    EXPECT_EQ(asNobody(checkedApp, "register"), "ok\n") << "a known verdict costs nothing";

    const auto listed = call(runtime, {"list", "", "", ""}, 10s);
    EXPECT_TRUE(std::holds_alternative<Reply>(listed) && std::get<Reply>(listed).ok);
    EXPECT_EQ(runApp("register"), "ok") << "root's budget is its own";
    stopLauncher();
    std::string told;
    char buffer[16];
    for (ssize_t n; (n = ::read(hashed.reading.get(), buffer, sizeof(buffer))) > 0;) told.append(buffer, std::size_t(n));
    EXPECT_EQ(told, "hhhh") << "nobody's programs three times, root's once, nothing refused";
}

// Another user's connections that begin a request and stall take only that user's share of
// the connections: root's commands and the app's requests are served meanwhile.
TEST_F(LauncherTest, AnotherUsersStalledConnectionsLeaveRoomForRootAndTheApp) {
    ASSERT_EQ(runApp("register"), "ok") << launcherLog();
    Handshake opened, release;
    const std::string control = controlSocketPath(runtime);
    const pid_t hostile = asNobodyInChild([&] {
        opened.reading.reset();
        release.writing.reset();
        std::vector<Fd> connections;
        for (int i = 0; i < 40; ++i) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", control.c_str());
            Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 2;
            // The length of a 200 KiB frame and its first byte.
            (void)!::send(s.get(), "\x00\x03\x20\x00{", 5, MSG_NOSIGNAL);
            connections.push_back(std::move(s));
        }
        (void)!::write(opened.writing.get(), "o", 1);
        char go;
        (void)!::read(release.reading.get(), &go, 1);
        return 0;
    });
    opened.writing.reset();
    release.reading.reset();
    ASSERT_TRUE(opened.wait());

    const auto listed = call(runtime, {"list", "", "", ""}, 10s);
    EXPECT_TRUE(std::holds_alternative<Reply>(listed) && std::get<Reply>(listed).ok)
        << (std::holds_alternative<CallFailure>(listed) ? std::get<CallFailure>(listed).description : "");
    EXPECT_EQ(approve(), label + ": enabled\n");
    EXPECT_EQ(runApp("register"), "ok");
    EXPECT_EQ(runApp("status"), "enabled");
    release.writing.reset();
    EXPECT_EQ(exitStatusOf(hostile), 0);
}

// A request begun is due by its deadline, however its bytes trickle in.
TEST_F(LauncherTest, CutsATrickledRequestAtItsDeadline) {
    stopLauncher();
    startLauncherWith([](LauncherOptions& options) { options.partialFrameLimit = 1s; });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", controlSocketPath(runtime).c_str());
    const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Taken before the send: the launcher may read the bytes before send returns.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(::send(s.get(), "\x00\x03\x20\x00", 4, MSG_NOSIGNAL), 4);
    bool closed = false;
    // A byte every 200 ms, far more often than the idle limit, until the launcher closes it.
    while (!closed && std::chrono::steady_clock::now() - started < 15s) {
        pollfd p{s.get(), POLLIN, 0};
        char byte;
        closed = ::poll(&p, 1, 200) == 1 ? ::read(s.get(), &byte, 1) <= 0 : ::send(s.get(), "x", 1, MSG_NOSIGNAL) != 1;
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(runApp("status"), "notRegistered") << "the launcher still serves";
}

// A daemon that ignores SIGTERM is killed once the stop limit has passed.
TEST_F(LauncherTest, KillsADaemonThatIgnoresTheStopSignalAfterTheLimit) {
    stopLauncher();
    startLauncherWith([](LauncherOptions& options) { options.stopLimit = 1s; });
    registerAndApprove();
    const auto answer = ask(serviceSocket(), "report");
    ASSERT_TRUE(answer && !answer->empty()) << launcherLog();
    auto daemon = proc::Pidfd::open(nlohmann::json::parse(*answer)["pid"].get<int>());
    ASSERT_TRUE(daemon);
    // From now on SIGTERM ends it only after a minute; left alone it ends after 30 s idle.
    EXPECT_EQ(ask(serviceSocket(), "linger 60"), "ok\n");
    EXPECT_EQ(runApp("unregister"), "ok");
    EXPECT_TRUE(daemon->waitForExit(20s)) << launcherLog();
    EXPECT_NE(launcherLog().find("ignored SIGTERM; killing it"), std::string::npos) << launcherLog();
}

// The daemon's log is kept to its limit, with what it held in one copy beside it; the
// daemon's next lines land at the start of the emptied file.
TEST_F(LauncherTest, KeepsADaemonsLogToItsLimitWithOneCopy) {
    stopLauncher();
    startLauncherWith([](LauncherOptions& options) {
        options.logLimit = 4096;
        options.logCheckInterval = 50ms;
    });
    registerAndApprove();
    const fs::path log = state / "logs" / (label + ".log");
    const fs::path copy = state / "logs" / (label + ".log.1");
    EXPECT_EQ(ask(serviceSocket(), "spew 102400"), "ok\n") << launcherLog();
    std::error_code error;
    EXPECT_TRUE(test::eventually([&] { return fs::file_size(log, error) <= 4096 && fs::exists(copy); }))
        << fs::file_size(log, error);
    EXPECT_EQ(fs::file_size(copy, error), 4096u);
    const std::string line = std::string(63, 'x') + "\n";
    EXPECT_EQ(readBytes(copy).substr(4096 - line.size()), line);
    EXPECT_EQ(ask(serviceSocket(), "spew 128"), "ok\n");
    const std::string text = readBytes(log);
    EXPECT_TRUE(text.size() <= 4096 + 128 && text.ends_with(line + line)) << text.size();
    EXPECT_EQ(text.find('\0'), std::string::npos) << "the next lines went to the start";
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A bundle path that would not print as one line, or that is not UTF-8 and so would be
// stored as another path, is refused; neither `list` nor the log shows a forged line.
TEST_F(LauncherTest, RefusesBundlePathsThatCannotPrintAsOneLine) {
    const std::string forged = label + "\tenabled\t/opt/Calvane.app";
    struct Case {
        std::string name;
        std::string problem;
    };
    const Case cases[] = {
        {"Evil\n" + forged + "\n/x.app", "holds control characters"},
        {"Caf\xe9.app", "is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const fs::path evilApp = nobodysBundle(c.name);
        const std::string out = asNobody(evilApp, "register");
        EXPECT_EQ(out.rfind("error: The bundle cannot be registered: The path \"", 0), 0u) << out;
        EXPECT_NE(out.find(c.problem), std::string::npos) << out;
        EXPECT_EQ(list(), "No services are registered.\n");
    }
    EXPECT_EQ(launcherLog().find("\n" + forged), std::string::npos) << launcherLog();
    EXPECT_NE(launcherLog().find("Refused to register " + plistName + ": The bundle cannot be registered: The path \""),
              std::string::npos) << launcherLog();
}

// Asking again to be led to the approval changes nothing: the state is not written again and
// nothing more is logged.
TEST_F(LauncherTest, AwaitingApprovalAgainWritesAndLogsNothing) {
    ASSERT_EQ(runApp("register"), "ok") << launcherLog();
    const fs::path saved = state / "registrations.json";
    ASSERT_NE(runApp("await").find("notification:"), std::string::npos);
    struct stat first {};
    ASSERT_EQ(::stat(saved.c_str(), &first), 0);
    for (int i = 0; i < 3; ++i) ASSERT_NE(runApp("await").find("notification:"), std::string::npos);
    struct stat after {};
    ASSERT_EQ(::stat(saved.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, first.st_ino) << "the state was replaced";
    EXPECT_EQ(after.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    const std::string log = launcherLog();
    EXPECT_EQ(log.find("awaits approval"), log.rfind("awaits approval")) << log;
    EXPECT_NE(list().find("(approval awaited)"), std::string::npos);
}

}  // namespace
}  // namespace calvane::launcher

// Quit and Force Quit on real processes: two running copies of a stub in a temporary bundle
// with an identifier of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/PanelSections/AppActions.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

extern char** environ;

using namespace calvane;
using namespace std::chrono_literals;

namespace {

std::string makeBundle(const std::filesystem::path& folder, const std::string& identifier) {
    const auto bundle = folder / "Stub.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string></dict></plist>";
    std::filesystem::copy_file(CALVANE_STUB_COPY, bundle / "Contents" / "MacOS" / "Stub");
    return (bundle / "Contents" / "MacOS" / "Stub").string();
}

// A running stub, killed and reaped when the test ends. Ready once it says so on a pipe,
// after its signal set-up.
struct Stub {
    pid_t pid = -1;
    Stub(std::string program, bool ignoreTerm) {
        std::string flag = "ignore-term", notify = "notify-ready";
        std::vector<char*> argv{program.data(), notify.data()};
        if (ignoreTerm) argv.push_back(flag.data());
        argv.push_back(nullptr);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        const bool said = pid > 0 && ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        EXPECT_TRUE(said) << "the stub never said it was ready";
    }
    bool endsSoon() {
        for (int i = 0; i < 400 && pid > 0; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
            else std::this_thread::sleep_for(5ms);
        }
        return pid < 0;
    }
    bool running() { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    ~Stub() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::string identifier() { return "app.calvane.test.actions" + std::to_string(::getpid()); }

}  // namespace

TEST(AppActions, QuitAsksEveryCopy) {
    test::TemporaryFolder folder;
    const std::string program = makeBundle(folder.path(), identifier());
    Stub a(program, false), b(program, false);
    EXPECT_EQ(quitApp(identifier()), 2);
    EXPECT_TRUE(a.endsSoon());
    EXPECT_TRUE(b.endsSoon());
    EXPECT_EQ(quitApp(identifier()), 0);
}

TEST(AppActions, ForceQuitOnlyWhenConfirmed) {
    test::guiApplication();
    test::TemporaryFolder folder;
    const std::string program = makeBundle(folder.path(), identifier());
    Stub a(program, true), b(program, true);
    QString asked;
    setForceQuitConfirmation([&](const QString& message, const QString& informative) {
        asked = message + "|" + informative;
        return false;
    });
    confirmForceQuit(identifier(), "Stub & <b>Co</b>", nullptr);
    EXPECT_EQ(asked, "Force quit Stub & <b>Co</b>?|Unsaved changes in Stub & <b>Co</b> will be lost.");
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(b.running());

    // Quit is ignored by these; a confirmed force quit ends both.
    quitApp(identifier());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(a.running());
    setForceQuitConfirmation([](const QString&, const QString&) { return true; });
    confirmForceQuit(identifier(), "Stub", nullptr);
    EXPECT_TRUE(a.endsSoon());
    EXPECT_TRUE(b.endsSoon());
    setForceQuitConfirmation({});
}

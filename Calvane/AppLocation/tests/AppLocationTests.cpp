// The launch-location guard against stub copies running from temporary bundles of an
// identifier of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "Calvane/AppLocation/AppLocation.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/Panel/ApplicationTermination.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;
using namespace std::chrono_literals;

namespace {

// The pid keeps test processes running at the same time apart, and the counter keeps tests within
// one process apart, so a guard finds only the stubs made for it.
std::string uniqueIdentifier() {
    static std::atomic<int> counter{0};
    return "app.calvane.test" + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

// A bundle at `folder`/`relative`/Calvane.app holding the stub program, with `identifier`.
std::string makeBundle(const std::filesystem::path& folder, const std::string& relative, const std::string& identifier) {
    const auto bundle = folder / relative / "Calvane.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string></dict></plist>";
    // The program is copied, not linked: /proc/<pid>/exe resolves symbolic links, and a stub
    // started through one would appear to run from outside its bundle.
    std::filesystem::copy_file(CALVANE_STUB_COPY, bundle / "Contents" / "MacOS" / "Calvane");
    return bundle.string();
}

// A running stub; killed and reaped when the test ends.
struct Stub {
    // A value of -1 means never started or already reaped. It must not reach kill or waitpid,
    // where -1 addresses many processes at once.
    pid_t pid = -1;
    Stub(const std::string& bundle, std::vector<std::string> arguments = {}) {
        std::vector<std::string> all{bundle + "/Contents/MacOS/Calvane"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers refer to the strings in `all`, which must not change or go away before the
        // spawn. The closing null pointer marks the end of the argument list.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        // Until its executable is the stub (exec has happened) and, when it is to ignore
        // SIGTERM, it does.
        const bool ignoring = std::find(arguments.begin(), arguments.end(), "ignore-term") != arguments.end();
        // Waits up to 1000 times 5 ms, about five seconds, and then carries on even when the stub
        // is not ready, leaving the test's own expectations to fail.
        for (int i = 0; i < 1000 && !ready(all[0], ignoring); ++i) std::this_thread::sleep_for(5ms);
    }
    bool ready(const std::string& program, bool ignoring) const {
        std::error_code error;
        const std::string proc = "/proc/" + std::to_string(pid);
        // Before exec the link still names the test program. A failed read gives an empty path,
        // which also counts as not ready.
        if (std::filesystem::read_symlink(proc + "/exe", error).string() != program) return false;
        if (!ignoring) return true;
        std::ifstream status(proc + "/status");
        // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15 on Linux, so
        // bit 14 is tested: a mask of 4000 gives 1, and a mask of 0 gives 0.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        return false;
    }
    // Whether it ends within `limit` (reaping it).
    bool endsWithin(std::chrono::milliseconds limit) {
        // The loop condition reaps before the deadline is looked at, so a stub that has already
        // ended counts even with a limit of zero.
        for (auto end = std::chrono::steady_clock::now() + limit; !ended();) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Whether it has ended (reaping it).
    bool ended() {
        int status = 0;
        // With WNOHANG the call returns 0 while the stub runs. Once it is reaped its number may be
        // used again, so the pid is cleared and the destructor then signals nothing.
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) pid = -1;
        return pid < 0;
    }
    ~Stub() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The guard of a copy that started after every stub, running from `ownBundle`.
LocationGuard newerCopy(const std::string& identifier, const std::string& ownBundle,
                        std::optional<bool> readOnly = false) {
    // The pid, the sleep and the lister stay those of the real process, so the tests go through
    // actual process listing. Identity, place, start time and probe are replaced below.
    LocationGuard guard = LocationGuard::forThisProcess();
    guard.bundleIdentifier = identifier;
    guard.bundlePath = ownBundle;
    // The largest possible start time makes every stub older than this guard without depending on
    // the clock.
    guard.startMicroseconds = INT64_MAX;
    guard.probe = [readOnly](const std::string&) { return readOnly; };
    return guard;
}

}  // namespace

TEST(AppLocation, TranslocatedOrReadOnly) {
    const auto no = [](const std::string&) -> std::optional<bool> { return false; };
    const auto yes = [](const std::string&) -> std::optional<bool> { return true; };
    const auto unknown = [](const std::string&) -> std::optional<bool> { return std::nullopt; };
    int probes = 0;
    // The probe counts its calls and answers writable, so a true result with a count of zero can
    // only come from the path.
    const auto counting = [&](const std::string&) -> std::optional<bool> { return ++probes, false; };
    EXPECT_TRUE(isTranslocatedOrReadOnly("/private/var/folders/x/AppTranslocation/ABC/d/Calvane.app", counting));
    EXPECT_EQ(probes, 0);  // a path test alone
    EXPECT_FALSE(isTranslocatedOrReadOnly("/Applications/Calvane.app", no));
    EXPECT_TRUE(isTranslocatedOrReadOnly("/Volumes/Calvane/Calvane.app", yes));
    EXPECT_FALSE(isTranslocatedOrReadOnly("/x/Calvane.app", unknown));
    EXPECT_TRUE(isTranslocatedReadOnlyOrUnknown("/x/Calvane.app", unknown));
    EXPECT_FALSE(isTranslocatedReadOnlyOrUnknown("/x/Calvane.app", no));
    EXPECT_FALSE(isTranslocatedOrReadOnly("/x/apptranslocation/Calvane.app", no));  // case as written

    EXPECT_EQ(volumeIsReadOnly("/proc/self"), false);
    EXPECT_EQ(volumeIsReadOnly("/no/such/path"), std::nullopt);
    // Just the presence of an answer is expected, since this mount may be writable or read-only
    // depending on the machine.
    EXPECT_EQ(volumeIsReadOnly("/sys/fs/cgroup").has_value(), true);
}

TEST(AppLocation, DeveloperModesAreNoCopies) {
    EXPECT_TRUE(argumentsSelectTheApplication({"Calvane"}));
    // The value abc does not parse as a number, so no soak mode is selected and the process counts
    // as the application.
    EXPECT_TRUE(argumentsSelectTheApplication({"Calvane", "--soak", "abc"}));
    EXPECT_FALSE(argumentsSelectTheApplication({"Calvane", "--dump"}));
    EXPECT_FALSE(argumentsSelectTheApplication({"Calvane", "--snapshot", "/tmp/x.png"}));
}

TEST(AppLocation, NoOlderCopyLetsAnyLocationGoOn) {
    test::TemporaryFolder folder;
    const auto identifier = uniqueIdentifier();
    // No stub carries this identifier, so the list is empty and the guard's own translocated or
    // read-only place is not looked at.
    EXPECT_TRUE(newerCopy(identifier, "/x/AppTranslocation/y/Calvane.app").replaceOlderCopies());
    EXPECT_TRUE(newerCopy(identifier, "/x/Calvane.app", true).replaceOlderCopies());
}

TEST(AppLocation, AnOrdinaryOlderCopyWins) {
    test::TemporaryFolder folder;
    const auto identifier = uniqueIdentifier();
    Stub older(makeBundle(folder.path(), "Applications", identifier));
    // The guard's bundle shares the stub's identifier, and its probe calls both places writable.
    // Two ordinary copies therefore meet, and the older one must survive.
    const LocationGuard guard = newerCopy(identifier, makeBundle(folder.path(), "mine", identifier));
    const auto found = guard.olderInstances();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].application.processIdentifier, older.pid);
    EXPECT_FALSE(guard.replaceOlderCopies());
    EXPECT_FALSE(older.ended());

    // A copy running from a read-only place stops before any copy is touched.
    EXPECT_FALSE(newerCopy(identifier, "/x/Calvane.app", true).replaceOlderCopies());
    EXPECT_FALSE(older.ended());
    // The same identifier's copy that is itself newer, or equal in time with a higher pid, is no older copy.
    LocationGuard earlier = guard;
    // With equal start times the pid alone decides: one above the stub's makes the stub older, one
    // below makes it newer.
    earlier.startMicroseconds = found[0].startMicroseconds;
    earlier.pid = older.pid + 1;
    EXPECT_EQ(earlier.olderInstances().size(), 1u);
    earlier.pid = older.pid - 1;
    EXPECT_TRUE(earlier.olderInstances().empty());
}

TEST(AppLocation, DeveloperModeCopiesAndOtherIdentifiersAreIgnored) {
    test::TemporaryFolder folder;
    const auto identifier = uniqueIdentifier();
    // This stub has the right identifier but developer arguments, and the next has ordinary
    // arguments but another identifier, so each is left out for one reason alone.
    Stub dumping(makeBundle(folder.path(), "a", identifier), {"--dump"});
    Stub other(makeBundle(folder.path(), "b", uniqueIdentifier()));
    const LocationGuard guard = newerCopy(identifier, makeBundle(folder.path(), "mine", identifier));
    EXPECT_TRUE(guard.olderInstances().empty());
    EXPECT_TRUE(guard.replaceOlderCopies());
}

TEST(AppLocation, TranslocatedOlderCopiesAreReplaced) {
    test::TemporaryFolder folder;
    const auto identifier = uniqueIdentifier();
    // The path makes these two replaceable even though the guard's probe reports every volume as
    // writable.
    Stub polite(makeBundle(folder.path(), "AppTranslocation/1", identifier));
    Stub stubborn(makeBundle(folder.path(), "AppTranslocation/2", identifier), {"ignore-term"});
    // Reap the stubs as they end, so that their pidfds report them gone.
    std::atomic<bool> reaping{true};
    // Until the join this thread is the only one to use the stubs' pid fields, which have no lock.
    // The main thread calls endsWithin only after joining.
    std::thread reaper([&] {
        while (reaping) {
            polite.ended();
            stubborn.ended();
            std::this_thread::sleep_for(5ms);
        }
    });
    const LocationGuard guard = newerCopy(identifier, makeBundle(folder.path(), "mine", identifier));
    ASSERT_EQ(guard.olderInstances().size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(guard.replaceOlderCopies());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    reaping = false;
    reaper.join();
    EXPECT_TRUE(polite.endsWithin(2s));
    EXPECT_TRUE(stubborn.endsWithin(2s));  // killed: the kernel ends it soon after
    // Twenty waits of 100 ms come to at least 2000 ms, so 1900 leaves a little slack. The upper
    // bound allows for the polite stub's waits as well.
    EXPECT_GE(elapsed, 1900ms);  // the stubborn one was given its 20 checks
    EXPECT_LT(elapsed, 5s);
}

TEST(AppLocation, MoveAlertTextsButtonsAndQuit) {
    // Qt needs an application object before any widget is created, so this must come before the
    // box.
    test::guiApplication();
    QMessageBox box;
    QAbstractButton* quit = configureMoveAlert(box);
    EXPECT_EQ(box.text(), QStringLiteral("Move Calvane to Applications"));
    EXPECT_EQ(box.informativeText(), QStringLiteral("Drag Calvane into your Applications folder and open it from there."));
    // The button positions compared below exist only once the box has been laid out, which showing
    // it brings about.
    box.show();
    const auto buttons = box.buttons();
    ASSERT_EQ(buttons.size(), 2);
    // The order of buttons() is not relied on; the other button is found by excluding the returned
    // one.
    QAbstractButton* anyway = buttons[0] == quit ? buttons[1] : buttons[0];
    EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
    EXPECT_EQ(anyway->text(), QStringLiteral("Open Anyway"));
    EXPECT_LT(quit->x(), anyway->x());  // Quit first
    EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), quit);
    box.hide();

    int quits = 0;
    // Quitting is counted here instead of ending the test process.
    setTerminationHandler([&] { ++quits; });
    int shown = 0;
    const auto answer = [&](bool chooseQuit) {
        return [&, chooseQuit](QMessageBox&) { return ++shown, chooseQuit; };
    };
    offerMoveToApplications(newerCopy("x", "/x/Calvane.app", false), answer(true));
    EXPECT_EQ(shown, 0);  // an ordinary place: no alert
    offerMoveToApplications(newerCopy("x", "/x/Calvane.app", true), answer(false));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(quits, 0);
    // The probe says writable, so the translocated path alone must bring up the alert.
    offerMoveToApplications(newerCopy("x", "/x/AppTranslocation/y/Calvane.app", false), answer(true));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(quits, 1);
    // The handler refers to the local counter, so it is removed before the counter goes out of
    // scope.
    setTerminationHandler({});
}

/*
 * Checks how SourceResolver turns a process id into the HeatSource that its heat counts for and a
 * name for the process itself. The tests up to the bundle checks use a temporary tree, with
 * Info.plist files under Applications and exe links under proc, so that made-up process ids can
 * stand for programs. The later ones read the real /proc, for kernel threads and for children
 * spawned here, where permissions and exec matter. A test that needs root, or something this
 * machine does not show, skips itself.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "Calvane/HeatMonitor/SourceResolver.hpp"
#include "Platform/Files/SmallFiles.hpp"
#include "Platform/Files/tests/TempTree.hpp"
#include "Platform/Testing/Pipe.hpp"

using namespace calvane;

namespace {

// The body goes in unescaped, so keys and values must already be valid XML text.
std::string plist(const std::string& body) { return "<plist version=\"1.0\"><dict>" + body + "</dict></plist>"; }
std::string key(const std::string& k, const std::string& v) { return "<key>" + k + "</key><string>" + v + "</string>"; }

// Applications: Outer.app (with Inner.app nested in it), Foo.app and Bare.app (an
// identifier, no names), and processes running from them and from elsewhere.
struct ResolverFixture {
    fixtures::TempTree tree;
    // Must stay declared after `tree`: members are initialised in declaration order, and this one
    // calls into it.
    std::string apps = tree.path("Applications");

    // No executables are written inside the bundles, so those exe links dangle: a source has to
    // come from the link's text and the Info.plist above it, not from opening the program.
    ResolverFixture() {
        tree.write("Applications/Outer.app/Contents/Info.plist", plist(key("CFBundleIdentifier", "com.example.Outer") + key("CFBundleName", "Outer")));
        tree.write("Applications/Outer.app/Contents/Helpers/Inner.app/Contents/Info.plist",
                   plist(key("CFBundleIdentifier", "com.example.Inner")));
        tree.write("Applications/Foo.app/Contents/Info.plist",
                   plist(key("CFBundleIdentifier", "com.example.Foo") + key("CFBundleDisplayName", "Foo Display")));
        tree.write("Applications/Bare.app/Contents/Info.plist", plist(key("CFBundleIdentifier", "com.example.Bare")));
        tree.write("Applications/NoID.app/Contents/Info.plist", plist(key("CFBundleName", "No ID")));
        tree.link("proc/10/exe", apps + "/Foo.app/Contents/MacOS/Foo");
        tree.link("proc/11/exe", apps + "/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner");
        tree.link("proc/12/exe", "/usr/local/bin/node");
        tree.link("proc/13/exe", "/usr/libexec/worker");
        tree.link("proc/14/exe", apps + "/Bare.app/Contents/MacOS/Bare");
        tree.link("proc/15/exe", apps + "/NoID.app/Contents/MacOS/NoID");
        // Process 16 has a directory but no exe link, while 17 has no directory at all: two ways
        // for an executable path to be missing.
        tree.mkdir("proc/16");
        tree.link("proc/18/exe", "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus");
        tree.link("proc/19/exe", "/usr/lib/systemd/systemd-journald");
    }

    // The map is captured by copy because the parameter is gone by the time the resolver calls the
    // function. A process without an entry gets -1, meaning that no other process is responsible
    // for it.
    SourceResolver resolver(std::map<int32_t, int32_t> responsible = {}) {
        return SourceResolver(proc::ProcFS(tree.path("proc")), [responsible](int32_t pid) {
            const auto it = responsible.find(pid);
            return it == responsible.end() ? -1 : it->second;
        });
    }
};

}  // namespace

TEST(SourceResolver, ApplicationsBundlesGroupsAndTools) {
    ResolverFixture f;
    auto resolver = f.resolver();
    struct Case {
        int32_t pid;
        std::optional<std::string> command;
        HeatSource source;
        // The process's own name, which can differ from its source's: process 11 counts for Outer
        // but is itself called Inner.
        std::string name;
    };
    // Each source gives its key, its name, the bundle path if there is one, and whether it is the
    // system's. NoID.app shows the two results parting: without an identifier it is no application
    // source and falls back to the tool key of its executable, yet the process name still comes
    // from the plist, "No ID".
    const Case cases[] = {
        {10, std::nullopt, {"com.example.Foo", "Foo Display", f.apps + "/Foo.app", false}, "Foo Display"},
        // A helper inside an application nested in another one counts for the outer one.
        {11, std::nullopt, {"com.example.Outer", "Outer", f.apps + "/Outer.app", false}, "Inner"},
        {12, std::nullopt, {"tool:node", "node", std::nullopt, false}, "node"},
        {13, std::nullopt, {"system:worker", "worker", std::nullopt, true}, "worker"},
        {14, std::nullopt, {"com.example.Bare", "Bare", f.apps + "/Bare.app", false}, "Bare"},
        {15, std::nullopt, {"tool:NoID", "NoID", std::nullopt, false}, "No ID"},
        // Without an executable path: the listing's command, else the id alone.
        {16, "mdworker_shared", {"system:spotlight", "Spotlight Indexing", std::nullopt, true}, "mdworker_shared"},
        {17, std::nullopt, {"system:Process 17", "Process 17", std::nullopt, true}, "Process 17"},
        // A compiler's helper program is a tool; a daemon of the service manager is the system's.
        {18, std::nullopt, {"tool:cc1plus", "cc1plus", std::nullopt, false}, "cc1plus"},
        {19, std::nullopt, {"system:systemd-journald", "systemd-journald", std::nullopt, true}, "systemd-journald"},
    };
    for (const auto& c : cases) {
        // The start time and program name are the same for all cases; the distinct process ids
        // keep one case from being answered by another's cache entry.
        const auto [source, name] = resolver.resolve(c.pid, 1, "", c.command);
        EXPECT_EQ(source, c.source) << c.pid;
        EXPECT_EQ(name, c.name) << c.pid;
    }
}

// The same program is a tool when a person runs it and the system's when a system user does.
TEST(SourceResolver, ASystemUsersDaemonIsTheSystems) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a fake process to another user";
    ResolverFixture f;
    f.tree.link("proc/20/exe", "/usr/bin/dbus-daemon");
    f.tree.link("proc/21/exe", "/usr/bin/dbus-daemon");
    // Both links lead to the same program, so the owner of the proc directory has to decide: 100
    // counts as a system user, 1000 as a person.
    ASSERT_EQ(::chown(f.tree.path("proc/20").c_str(), 100, 100), 0);
    ASSERT_EQ(::chown(f.tree.path("proc/21").c_str(), 1000, 1000), 0);
    auto resolver = f.resolver();
    EXPECT_EQ(resolver.resolve(20, 1, "", std::nullopt).first,
              (HeatSource{"system:dbus-daemon", "dbus-daemon", std::nullopt, true}));
    EXPECT_EQ(resolver.resolve(21, 1, "", std::nullopt).first,
              (HeatSource{"tool:dbus-daemon", "dbus-daemon", std::nullopt, false}));
}

TEST(SourceResolver, TheResponsibleApplicationWins) {
    ResolverFixture f;
    // Process 12 is a plain tool started for Foo.app. Process 99 has nothing in the tree and 0 is
    // no usable id, so 13 and 14 must fall back to their own executables.
    auto resolver = f.resolver({{12, 10}, {13, 99}, {14, 0}});
    EXPECT_EQ(resolver.resolve(12, 1, "", std::nullopt).first.key, "com.example.Foo");
    EXPECT_EQ(resolver.resolve(13, 1, "", std::nullopt).first.key, "system:worker") << "a responsible process that is no application";
    EXPECT_EQ(resolver.resolve(14, 1, "", std::nullopt).first.key, "com.example.Bare");
    // On this system the responsibility function does not exist.
    EXPECT_FALSE(responsiblePID());
}

TEST(SourceResolver, CachesByPidAndStartTime) {
    ResolverFixture f;
    auto resolver = f.resolver();
    EXPECT_EQ(resolver.resolve(12, 100, "", std::nullopt).first.key, "tool:node");
    // The process id is reused by another program: the same start time still answers the
    // cached entry, a new start time resolves again and replaces it.
    f.tree.remove("proc/12");
    f.tree.link("proc/12/exe", f.apps + "/Foo.app/Contents/MacOS/Foo");
    EXPECT_EQ(resolver.resolve(12, 100, "", std::nullopt).first.key, "tool:node");
    EXPECT_EQ(resolver.resolve(12, 200, "", std::nullopt).first.key, "com.example.Foo");
    // The entry sits under the process id alone and the start time is part of its value, so a
    // reused id overwrites the old entry and the cache stays at one instead of growing.
    EXPECT_EQ(resolver.cache.at(12), (SourceResolver::Entry{200, {"com.example.Foo", "Foo Display", f.apps + "/Foo.app", false}, "Foo Display", ""}));
    EXPECT_EQ(resolver.cache.size(), 1u);
}

TEST(SourceResolver, BundleSources) {
    ResolverFixture f;
    // The trailing slash is dropped, which gives the same bundle path as resolving a process from
    // inside the bundle.
    EXPECT_EQ(SourceResolver::source(f.apps + "/Outer.app/")->bundlePath, f.apps + "/Outer.app");
    EXPECT_EQ(SourceResolver::source(f.apps + "/NoID.app"), std::nullopt);
    EXPECT_EQ(SourceResolver::source(f.apps + "/Missing.app"), std::nullopt);
}

namespace {

// A child process running `argv`, its standard input a pipe that the test writes to;
// killed at the end.
struct Child {
    // Stays -1 unless the spawn succeeds; tests check for a positive value before using it.
    pid_t pid = -1;
    Fd input;

    explicit Child(std::vector<std::string> arguments) {
        test::Pipe pipe;
        if (!pipe) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe.reading.get(), STDIN_FILENO);
        // posix_spawn takes a null-terminated array of mutable pointers. These point into
        // `arguments`, which is taken by value and lives until the constructor returns.
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so the first argument has to be a full path.
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        // Held for the child's lifetime: closing this end would give a child waiting in `read` an
        // end of file, and it would go on before the test tells it to.
        input = std::move(pipe.writing);
    }
    ~Child() {
        // kill with -1 would signal every process that the caller may signal, so a failed spawn
        // must not reach it. Waiting afterwards reaps the child, which would otherwise stay a
        // zombie.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Waits up to 5 s for the process's program name to become `name`; its record then.
std::optional<proc::RUsageInfo> waitForProgram(const proc::ProcFS& procfs, pid_t pid, const std::string& name) {
    // An exec happens some time after the test triggers it, so the record is polled. A failed read
    // counts as "not yet" and is tried again.
    for (int i = 0; i < 500; ++i) {
        proc::RUsageInfo info;
        if (procfs.pidRusage(pid, info) && info.command == name) return info;
        ::usleep(10'000);
    }
    return std::nullopt;
}

}  // namespace

TEST(SourceResolver, KernelThreadsAreTheKernelsWork) {
    const proc::ProcFS procfs;
    // The first call only asks for the number of processes; 64 spare places allow for ones that
    // start before the second call. A negative result is raised to 0, since as a size it would
    // become enormous.
    std::vector<int32_t> pids(static_cast<std::size_t>(std::max(procfs.listAllPIDs(nullptr, 0), 0)) + 64);
    // The buffer size is passed in bytes, 4 for each id, while the result is used as a number of
    // ids and cuts off the unused tail.
    pids.resize(static_cast<std::size_t>(std::max(procfs.listAllPIDs(pids.data(), static_cast<int>(pids.size() * 4)), 0)));
    SourceResolver resolver(procfs, {});
    int checked = 0;
    for (const int32_t pid : pids) {
        proc::RUsageInfo info;
        // A process may have ended since it was listed; its record then cannot be read and it is
        // passed over.
        if (!procfs.pidRusage(pid, info) || !info.isKernelThread) continue;
        const auto [source, name] = resolver.resolve(pid, info.startAbsoluteTime, info.command, std::nullopt);
        EXPECT_EQ(source, (HeatSource{"system:kernel_task", "kernel_task", std::nullopt, true})) << info.command;
        EXPECT_EQ(name, "kernel_task");
        if (++checked == 5) break;
    }
    // A container often hides the kernel's threads; skipping shows that nothing was checked, where
    // a pass would not.
    if (checked == 0) GTEST_SKIP() << "no kernel thread is visible here";
}

TEST(SourceResolver, AnotherUsersToolResolvesAsForItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a process of another user";
    Child sleeper({"/bin/sleep", "30"});
    ASSERT_GT(sleeper.pid, 0);
    // Before its exec the child could still carry another program's name, so resolving waits until
    // it is really sleep.
    ASSERT_TRUE(waitForProgram(proc::ProcFS(), sleeper.pid, "sleep"));
    // Resolved by a process of the user nobody, which cannot read root's executable links.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through its exit status, as a failed expectation in it would not
    // reach the parent: 0 is the right answer, 1 a wrong one, 3 that root could not be given up, 4
    // that the link was readable.
    if (child == 0) {
        // The user id goes last: without root the process may no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        if (::access(("/proc/" + std::to_string(sleeper.pid) + "/exe").c_str(), F_OK) == 0 &&
            files::readLink("/proc/" + std::to_string(sleeper.pid) + "/exe"))
            ::_exit(4);  // the link reads: nothing to show
        SourceResolver resolver(proc::ProcFS(), {});
        // With the link unreadable, the answer must still be a tool called sleep, not a system
        // source as for process 17 above.
        const auto [source, name] = resolver.resolve(sleeper.pid, 1, "sleep", std::nullopt);
        ::_exit(source == HeatSource{"tool:sleep", "sleep", std::nullopt, false} && name == "sleep" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "root's executable links are readable to nobody here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SourceResolver, AProgramReplacedByExecResolvesAgain) {
    // The shell blocks in `read` until a line arrives, which leaves time to resolve it first;
    // `exec` then swaps the program under the same process id.
    Child shell({"/bin/sh", "-c", "read line; exec /bin/sleep 30"});
    ASSERT_GT(shell.pid, 0);
    const proc::ProcFS procfs;
    SourceResolver resolver(procfs, {});
    const auto before = waitForProgram(procfs, shell.pid, "sh");
    ASSERT_TRUE(before);
    const auto shellSource = resolver.resolve(shell.pid, before->startAbsoluteTime, before->command, std::nullopt).first;
    // /bin/sh is commonly a link, and the exe link names the file it leads to, so the key says
    // dash or bash although the program name is sh.
    EXPECT_TRUE(shellSource.key == "tool:dash" || shellSource.key == "tool:bash") << shellSource.key;

    ASSERT_EQ(::write(shell.input.get(), "go\n", 3), 3);
    const auto after = waitForProgram(procfs, shell.pid, "sleep");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->startAbsoluteTime, before->startAbsoluteTime) << "exec keeps the start time";
    // Process id and start time both match the cached shell, so only the changed program name can
    // show that the entry is out of date.
    const auto [source, name] = resolver.resolve(shell.pid, after->startAbsoluteTime, after->command, std::nullopt);
    EXPECT_EQ(source.key, "tool:sleep");
    EXPECT_EQ(name, "sleep");
}

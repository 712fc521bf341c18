#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/Testing/Pipe.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::codesign {
namespace {

// A child that runs `program` ("30" its argument) with `environment`, at once or when `exec`
// is called; both return once it has started that program (the child's end of a close-on-exec
// pipe closes at exec). Killed when the object goes.
struct Sleeper {
    pid_t pid = -1;
    Sleeper(std::vector<std::string> environment, const std::string& program = "/bin/sleep", bool atOnce = true) {
        test::Pipe started, gate;
        if (!started || !gate) return;
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            char go;
            if (!atOnce && ::read(gate.reading.get(), &go, 1) != 1) ::_exit(126);
            ::execle(program.c_str(), program.c_str(), "30", nullptr, envp.data());
            ::_exit(127);
        }
        started.writing.reset();
        gate.reading.reset();
        started_ = std::move(started.reading);
        gate_ = std::move(gate.writing);
        if (atOnce) waitForExec();
    }
    void exec() {
        const char go = 1;
        [[maybe_unused]] const ssize_t written = ::write(gate_.get(), &go, 1);
        waitForExec();
    }
    void waitForExec() {
        char end;
        [[maybe_unused]] const ssize_t read = ::read(started_.get(), &end, 1);
    }
    ~Sleeper() {
        started_.reset();
        gate_.reset();
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    Fd started_, gate_;
};

TEST(ProcessImage, ALoaderOverrideAtStartOrATracerIsARisk) {
    struct Case {
        std::vector<std::string> environment;
        bool risky;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"PATH=/usr/bin", "HOME=/"}, false},
        {{"LD_PRELOAD=/nonexistent/libhook.so"}, true},
        {{"HOME=/", "LD_AUDIT=/nonexistent/libaudit.so"}, true},
        {{"LD_LIBRARY_PATH=/tmp"}, true},
        {{"LD_PRELOAD="}, false},  // empty: the loader loads nothing
        {{"MY_LD_PRELOAD=/x.so", "XLD_AUDIT=/y.so"}, false},
        {{std::string(70000, 'A') + "=1", "LD_PRELOAD=/late.so"}, true},  // past the first read
    };
    for (const auto& c : cases) {
        Sleeper child(c.environment);
        const auto risk = codeInjectionRisk(child.pid);
        EXPECT_EQ(risk.has_value(), c.risky) << (c.environment.empty() ? "" : c.environment.back().substr(0, 40)) << ": "
                                             << risk.value_or("");
    }

    // A traced child: it stops at its exec for this process, its tracer.
    const pid_t traced = ::fork();
    if (traced == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(traced, &status, 0), traced);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(codeInjectionRisk(traced), "it is being traced");
    ::kill(traced, SIGKILL);
    ::waitpid(traced, nullptr, 0);
    EXPECT_FALSE(codeInjectionRisk(::getpid()));
}

TEST(ProcessImage, AnExecChangesTheImageAndAnEndedProcessHasNone) {
    Sleeper child({}, "/bin/sleep", false);
    auto pidfd = proc::Pidfd::open(child.pid);
    ASSERT_TRUE(pidfd);
    const auto before = currentImage(*pidfd);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->startTime, processStartTime(child.pid));
    EXPECT_EQ(currentImage(*pidfd), before);
    child.exec();
    const auto after = currentImage(*pidfd);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->startTime, before->startTime);  // the same process
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    child.pid = -1;
    EXPECT_FALSE(currentImage(*pidfd));
}

// A process names itself: a name with a line break and a parenthesis must not hide its
// start time, which every later check of a verified peer compares.
TEST(ProcessImage, AnyNameAProcessGivesItselfLeavesItsStartTimeReadable) {
    for (const char* name : {"two\nlines", "a) 1 2 (b", "x)\n)"}) {
        // The child says it has named itself on `ready` and ends when `done` closes.
        test::Pipe ready, done;
        ASSERT_TRUE(ready && done);
        const pid_t child = ::fork();
        if (child == 0) {
            done.writing.reset();
            ::prctl(PR_SET_NAME, name);
            char c = 1;
            if (::write(ready.writing.get(), &c, 1) != 1 || ::read(done.reading.get(), &c, 1) < 0) ::_exit(1);
            ::_exit(0);
        }
        ready.writing.reset();
        done.reading.reset();
        char c;
        ASSERT_EQ(::read(ready.reading.get(), &c, 1), 1);
        const auto started = processStartTime(child);
        done.writing.reset();
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(started) << name;
        EXPECT_GE(*started, *processStartTime(::getpid())) << name;
    }
}

TEST(ProcessImage, AProcessThatEndedBeforeTheCheckEndsIsRefusedEvenWhenItsPidNamesAnother) {
    const std::string own = *designatedRequirementOfSelf();
    auto self = proc::Pidfd::open(::getpid());
    ASSERT_TRUE(self);
    const auto met = Verifier::trusted().checkProcess(*self, own);
    ASSERT_TRUE(met) << met.reason;
    ASSERT_TRUE(met.image);
    EXPECT_EQ(met.image, currentImage(*self));

    // The pidfd of an ended child, with its pid now naming this (signed) process, as a reused
    // pid would.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    auto ended = proc::Pidfd::open(child);
    ASSERT_TRUE(ended);
    ::waitpid(child, nullptr, 0);
    const int duplicate = ::fcntl(ended->fd(), F_DUPFD_CLOEXEC, 0);
    auto reused = proc::Pidfd::adopt(duplicate, ::getpid());
    ASSERT_TRUE(reused);
    const auto result = Verifier::trusted().checkProcess(*reused, own);
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.image);
}

TEST(ProcessImage, AProgramOverTheBoundIsRefusedBeforeAnyHashing) {
    test::TemporaryFolder folder;
    const auto large = folder.path() / "sleep";
    std::filesystem::copy_file("/bin/sleep", large);
    std::filesystem::resize_file(large, std::uintmax_t(maximumPeerProgramSize) + 1);  // runs as before
    std::filesystem::permissions(large, std::filesystem::perms(0755));
    Sleeper child({}, large.string());
    auto pidfd = proc::Pidfd::open(child.pid);
    ASSERT_TRUE(pidfd);
    Verifier verifier(trustedPublicKey());
    const auto result = verifier.checkProcess(*pidfd, *designatedRequirementOfSelf());
    EXPECT_FALSE(result);
    EXPECT_NE(result.reason.find("too large"), std::string::npos) << result.reason;
    EXPECT_EQ(verifier.hashedFiles(), 0u);
}

TEST(ProcessImage, AProgramKnownToFailIsRefusedBeforeTheProcessIsReadFurther) {
    test::TemporaryFolder folder;
    const auto program = folder.path() / "sleep";
    std::filesystem::copy_file("/bin/sleep", program);
    // Started with a loader variable: its environment alone would refuse it.
    Sleeper child({"LD_PRELOAD=/nonexistent.so"}, program.string());
    auto pidfd = proc::Pidfd::open(child.pid);
    ASSERT_TRUE(pidfd);
    Verifier verifier(trustedPublicKey());
    const std::string own = *designatedRequirementOfSelf();
    // Unknown program: the environment is read before anything is hashed.
    const auto first = verifier.checkProcess(*pidfd, own);
    EXPECT_NE(first.reason.find("injected code"), std::string::npos) << first.reason;
    EXPECT_EQ(verifier.hashedFiles(), 0u);
    // Once its verdict is known, that alone refuses it.
    verifier.check(Fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC)).get());
    const auto known = verifier.checkProcess(*pidfd, own);
    EXPECT_EQ(known.reason, describe(SignatureProblem::notSigned));
    EXPECT_EQ(verifier.hashedFiles(), 1u);
}

TEST(ProcessImage, TheHashGateIsAskedOnlyBeforeAProgramIsHashed) {
    const std::string own = *designatedRequirementOfSelf();
    auto self = proc::Pidfd::open(::getpid());
    ASSERT_TRUE(self);
    Verifier verifier(trustedPublicKey());
    std::vector<off_t> asked;
    bool open = false;
    const HashGate gate = [&](off_t bytes) {
        asked.push_back(bytes);
        return open;
    };
    const auto turnedDown = verifier.checkProcess(*self, own, gate);
    EXPECT_FALSE(turnedDown);
    EXPECT_TRUE(turnedDown.deferred);
    EXPECT_EQ(verifier.hashedFiles(), 0u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], off_t(std::filesystem::file_size("/proc/self/exe")));
    open = true;
    EXPECT_TRUE(verifier.checkProcess(*self, own, gate));
    // Known now: met without asking, however shut the gate.
    open = false;
    const auto known = verifier.checkProcess(*self, own, gate);
    EXPECT_TRUE(known) << known.reason;
    EXPECT_FALSE(known.deferred);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(verifier.hashedFiles(), 1u);
}

}  // namespace
}  // namespace calvane::codesign

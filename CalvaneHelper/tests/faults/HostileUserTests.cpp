// Rows where another local user (nobody, uid 65534) attacks the daemon with copies of the
// signed application: none of them may serve it, delay or lock out the genuine client.
#include "CalvaneHelper/tests/faults/FaultFixture.hpp"

#include <fcntl.h>
#include <sys/wait.h>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Testing/ChildProcess.hpp"
#include "Platform/Testing/Pipe.hpp"

using namespace calvane;
using namespace calvane::faults;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

// A shared library harmless to preload into the test client: the sanitizer's runtime when
// the programs are built with one (it must come first anyway), else the C library.
std::string harmlessLibrary() {
    for (const std::string name : {"/libasan.so", "/libtsan.so", "/libc.so"}) {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (const auto at = line.find('/'); at != std::string::npos && line.find(name) != std::string::npos) return line.substr(at);
    }
    return {};
}

class HostileUserTest : public FaultTest {
protected:
    // A program run as nobody; its first line of output.
    std::string asNobody(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
        test::ChildProcess child(arguments, {nobody, std::move(environment)});
        return child.readLine(30s);
    }
    // A copy of `program` in a folder of its own that nobody may read.
    fs::path copyForNobody(const fs::path& program, const std::string& name) {
        const fs::path copy = folder.path() / "nobody" / name;
        install(program, copy);
        return copy;
    }
    // The CPU time a process has used so far, all its threads together.
    static std::optional<std::chrono::nanoseconds> cpuTime(int pid) {
        proc::RUsageInfo info;
        if (!proc::ProcFS().pidRusage(pid, info)) return std::nullopt;
        return std::chrono::nanoseconds(info.userTime + info.systemTime);
    }
    // What `attack` cost the daemon in CPU time, which no other load on the machine changes
    // (a wait would), while the genuine client holds a connection (on automatic).
    template <class F>
    std::chrono::nanoseconds daemonCpuDuring(F attack) {
        constexpr auto unknown = std::chrono::nanoseconds::max();
        if (hold("automatic") != "mode automatic session 0 refusal none revert none") return unknown;
        const auto daemon = daemonPid();
        const auto before = daemon ? cpuTime(*daemon) : std::nullopt;
        if (!before) return unknown;
        attack();
        const auto after = cpuTime(*daemon);
        return after ? *after - *before : unknown;
    }
    // A copy for nobody of the signed client, `size` bytes in all with nothing before its
    // signature block: a file the loader runs, whose signature fails only after all of it was
    // hashed.
    fs::path forgedCopy(off_t size) {
        const fs::path forged = copyForNobody(client, "forged");
        std::string original(fs::file_size(client), '\0');
        std::ifstream(client, std::ios::binary).read(original.data(), std::streamsize(original.size()));
        const uint32_t blockLength = (uint32_t(uint8_t(original[original.size() - 4])) << 24) |
                                     (uint32_t(uint8_t(original[original.size() - 3])) << 16) |
                                     (uint32_t(uint8_t(original[original.size() - 2])) << 8) | uint8_t(original[original.size() - 1]);
        const std::size_t codeLength = original.size() - 12 - blockLength;
        const Fd file(::open(forged.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        EXPECT_TRUE(file);
        EXPECT_EQ(::pwrite(file.get(), original.data(), codeLength, 0), ssize_t(codeLength));
        const off_t trailerAt = size - off_t(original.size() - codeLength);
        EXPECT_EQ(::pwrite(file.get(), original.data() + codeLength, original.size() - codeLength, trailerAt),
                  ssize_t(original.size() - codeLength));
        return forged;
    }
    // Moves a file's change time all along (chmod in a loop), so no verdict of it is reused.
    class Touching {
    public:
        explicit Touching(const fs::path& file)
            : thread_([this, file] {
                  for (int i = 0; !stop_; ++i) {
                      ::chmod(file.c_str(), i % 2 ? 0755 : 0775);
                      std::this_thread::sleep_for(1ms);
                  }
              }) {}
        ~Touching() { stop(); }
        void stop() {
            stop_ = true;
            if (thread_.joinable()) thread_.join();
        }

    private:
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };
};

TEST_F(HostileUserTest, AProgramRunAfterTheCheckOrWithAPreloadedLibraryIsNotServed) {
    // The genuine application of another user is served.
    EXPECT_EQ(asNobody({client.string(), runtime, "status"}), "mode automatic session 0 refusal none revert none");
    // It runs another program once greeted, which keeps the socket and asks for the status.
    const fs::path other = copyForNobody(CALVANE_FAN_TEST_CLIENT_UNSIGNED, "other");
    EXPECT_TRUE(std::regex_match(asNobody({client.string(), runtime, "exec-after-hello", other.string()}),
                                 std::regex("closed after [0-2] s, status no")));
    // Started with a preloaded library.
    const std::string library = harmlessLibrary();
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(asNobody({client.string(), runtime, "status"}, {"LD_PRELOAD=" + library}), "error NSCocoaErrorDomain 4099");
    EXPECT_EQ(status(), "mode automatic session 0 refusal none revert none\n");
    EXPECT_TRUE(fansReleased());
}

TEST_F(HostileUserTest, AnotherProgramOfTheClientsUserCannotInspectIt) {
    // The genuine client of nobody holds the fans; another process of nobody tries to read its
    // environment, which the kernel allows a process of the same user unless the client made
    // itself non-dumpable (tracing, /proc/PID/mem and pidfd_getfd need the same and more).
    test::ChildProcess genuine({client.string(), runtime, "hold", "full"}, {nobody, {}});
    ASSERT_EQ(genuine.readLine(30s), "mode full session 1 refusal none revert none");
    test::Pipe result;
    ASSERT_TRUE(result);
    const pid_t other = ::fork();
    if (other == 0) {
        int error = -1;
        if (::setresgid(nobody, nobody, nobody) == 0 && ::setresuid(nobody, nobody, nobody) == 0)
            error = Fd(::open(("/proc/" + std::to_string(genuine.pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC)) ? 0 : errno;
        [[maybe_unused]] const ssize_t n = ::write(result.writing.get(), &error, sizeof error);
        ::_exit(0);
    }
    result.writing.reset();
    int error = 0;
    EXPECT_EQ(::read(result.reading.get(), &error, sizeof error), ssize_t(sizeof error));
    ::waitpid(other, nullptr, 0);
    EXPECT_EQ(error, EACCES);
    EXPECT_TRUE(fansHeld());
}

TEST_F(HostileUserTest, AnotherUsersIdleConnectionsLeaveRoomForTheGenuineClient) {
    test::ChildProcess idle({client.string(), runtime, "idle", "40"}, {nobody, {}});
    ASSERT_EQ(idle.readLine(30s), "connected 40");
    EXPECT_EQ(idle.readLine(30s), "greeted " + std::to_string(xpc::limits().connectionsPerUser) + " refused " +
                                      std::to_string(40 - xpc::limits().connectionsPerUser));
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    EXPECT_TRUE(fansHeld());
    EXPECT_EQ(ask("status"), "mode full session 1 refusal none revert none");
    EXPECT_EQ(ask("automatic"), "mode automatic session 0 refusal none revert none");
    EXPECT_TRUE(fansReleased());
}

TEST_F(HostileUserTest, ALargeForgedProgramCostsTheGenuineClientNothing) {
    // The forged program is 384 MiB in all, halfway between the peer program's bound and the
    // largest file a signature may cover.
    const fs::path forged = forgedCopy(off_t(384) * 1024 * 1024);
    // Under the largest file a signature may cover: without another bound all of it is hashed.
    ASSERT_LT(fs::file_size(forged), std::uintmax_t(codesign::maximumSignedFileSize));
    ASSERT_GT(fs::file_size(forged), std::uintmax_t(codesign::maximumPeerProgramSize));
    // Hashing the program once per connection took tens of seconds.
    EXPECT_LT(daemonCpuDuring([&] {
                  // Its change time moves all along, so no verdict is ever reused.
                  Touching touching(forged);
                  test::ChildProcess attack({forged.string(), runtime, "idle", "64"}, {nobody, {}});
                  ASSERT_EQ(attack.readLine(30s), "connected 64");
                  // Meanwhile a new connection of the genuine client is admitted and served, and
                  // so is its live one.
                  EXPECT_EQ(status(), "mode automatic session 0 refusal none revert none\n");
                  EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert none");
                  EXPECT_EQ(attack.readLine(30s), "greeted 0 refused 64");
              }),
              3s);
    EXPECT_TRUE(fansReleased());
}

TEST_F(HostileUserTest, AChangingForgedProgramUnderTheBoundIsHashedOnlyWithinItsUsersBudget) {
    // Just under the peer program's bound: each check of it hashes 250 MiB.
    const fs::path forged = forgedCopy(off_t(250) * 1024 * 1024);
    ASSERT_LT(fs::file_size(forged), std::uintmax_t(codesign::maximumPeerProgramSize));
    // Hashing it once per check took a second or more each (24 checks or more); the user's
    // budget holds two, and fills with one in half a minute.
    EXPECT_LT(daemonCpuDuring([&] {
                  Touching touching(forged);
                  // Three rounds of as many connections as nobody may hold, each checked afresh.
                  for (int round = 0; round < 3; ++round) {
                      test::ChildProcess attack({forged.string(), runtime, "idle", "64"}, {nobody, {}});
                      ASSERT_EQ(attack.readLine(30s), "connected 64");
                      EXPECT_EQ(attack.readLine(60s), "greeted 0 refused 64");
                  }
                  // The genuine client, new and live, is served meanwhile.
                  EXPECT_EQ(status(), "mode automatic session 0 refusal none revert none\n");
                  EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert none");
              }),
              3s);
    EXPECT_TRUE(fansReleased());
}

}  // namespace

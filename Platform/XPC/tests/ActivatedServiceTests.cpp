// A service started the way the launcher starts one: this test program run again with its
// listening socket as descriptor 3 and the activation variables set, serving until killed.
// Run from an unsigned copy of itself it is a service that fails every requirement.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Testing/ChildProcess.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "Platform/XPC/Envelope.hpp"
#include "Platform/XPC/Socket.hpp"
#include "Platform/XPC/tests/XPCTestSupport.hpp"

namespace calvane::xpc::test {
namespace {

constexpr const char* serveVariable = "CALVANE_XPC_TEST_SERVE";
const std::string serviceName = "app.calvane.tests.Activated";

constexpr const char* callVariable = "CALVANE_XPC_TEST_CALL";

// In a copy started as a client: one status call to the service with this program's own
// requirement, its outcome printed ("ok" or "error DOMAIN CODE"), then leave.
const bool calling = [] {
    if (!std::getenv(callVariable)) return false;
    auto connection = Connection::toMachService(serviceName, false);
    connection->setCodeSigningRequirement(codesign::designatedRequirementOfSelf().value_or(""));
    connection->resume();
    const auto error = statusCallError(*connection, 10);
    std::printf("%s\n", error ? ("error " + error->domain + " " + std::to_string(error->code)).c_str() : "ok");
    std::fflush(stdout);
    ::_exit(0);
}();

// In the started copy: serve before the tests' own main runs, then leave.
const bool serving = [] {
    if (!std::getenv(serveVariable)) return false;
    auto listener = Listener::machService(serviceName);
    listener->setDelegate(std::make_shared<Delegate>(std::make_shared<Recorder>()));
    listener->resume();
    ::sleep(30);
    ::_exit(0);
}();

constexpr const char* greetOnceVariable = "CALVANE_XPC_TEST_GREET_ONCE";

// In a started copy: takes one caller, says so on descriptor 4, and when told to there greets
// it as a service does (its credentials and its own program), then ends at once.
const bool greetingOnce = [] {
    if (!std::getenv(greetOnceVariable)) return false;
    const Fd caller(::accept4(3, nullptr, nullptr, SOCK_CLOEXEC));
    char step = 'a';
    if (!caller || ::write(4, &step, 1) != 1 || ::read(4, &step, 1) != 1) ::_exit(1);
    const Fd program(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    sock::sendWithCredentials(caller.get(), *encodeFrame(envelope::encodeHello()), program.get());
    ::_exit(0);
}();

class ActivatedService : public ::testing::Test {
protected:
    calvane::test::TemporaryFolder folder;
    const calvane::test::ScopedEnvironment launcherDir{"CALVANE_LAUNCHER_DIR", folder.path()};
    pid_t child = -1;

    void SetUp() override { std::filesystem::create_directory(folder.path() / "services"); }
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    // Starts `program` as the service, its socket on descriptor 3; with `asNobody` (when root)
    // under uid and gid 65534. `mode`: the variable that tells the copy what to do; `control`:
    // a descriptor it gets as 4.
    void start(const std::string& program, bool asNobody = false, const char* mode = serveVariable, int control = -1) {
        const std::string path = (folder.path() / "services" / serviceName).string();
        const Fd service(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(service.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(service.get(), 8), 0);
        child = ::fork();
        if (child == 0) {
            // Out of the way of 3 and 4 first (dup2 onto itself would keep close-on-exec).
            const int listening = ::fcntl(service.get(), F_DUPFD_CLOEXEC, 10);
            const int controlled = control >= 0 ? ::fcntl(control, F_DUPFD_CLOEXEC, 10) : -1;
            if (::dup2(listening, 3) != 3 || (control >= 0 && ::dup2(controlled, 4) != 4)) ::_exit(127);
            ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            ::setenv("LISTEN_FDS", "1", 1);
            ::setenv("LISTEN_FDNAMES", serviceName.c_str(), 1);
            ::setenv(mode, "1", 1);
            if (asNobody && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) ::_exit(126);
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
    }
};

TEST_F(ActivatedService, ASignedServiceOnDescriptor3MeetsItsRequirement) {
    start("/proc/self/exe");
    auto connection = Connection::toMachService(serviceName, false);
    ASSERT_TRUE(connection->setCodeSigningRequirement(*codesign::designatedRequirementOfSelf()));
    connection->resume();
    const auto error = statusCallError(*connection, 10);
    EXPECT_FALSE(error) << error->domain << " " << error->code << " " << error->description;
    ASSERT_TRUE(connection->peer());
    EXPECT_EQ(connection->peer()->pid, child);
    connection->invalidate();
}

TEST_F(ActivatedService, AnUnsignedServiceGets4102BeforeAnyCall) {
    // A copy of this program with its signature cut off.
    const std::string copy = (folder.path() / "unsigned").string();
    std::filesystem::copy_file("/proc/self/exe", copy);
    const auto size = std::filesystem::file_size(copy);
    std::ifstream in(copy, std::ios::binary);
    in.seekg(std::streamoff(size - 4));
    unsigned char length[4];
    in.read(reinterpret_cast<char*>(length), 4);
    std::filesystem::resize_file(copy, size - 12 - ((length[0] << 24) | (length[1] << 16) | (length[2] << 8) | length[3]));
    EXPECT_FALSE(codesign::designatedRequirement(Fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC)).get()));
    start(copy);
    auto checking = Connection::toMachService(serviceName, false);
    checking->setCodeSigningRequirement(*codesign::designatedRequirementOfSelf());
    checking->resume();
    const auto error = statusCallError(*checking, 10);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, cocoaErrorDomain);
    EXPECT_EQ(error->code, codeSigningRequirementFailure);
    // Without a requirement the same service answers: the socket and descriptor 3 work.
    auto trusting = Connection::toMachService(serviceName, false);
    trusting->resume();
    EXPECT_FALSE(statusCallError(*trusting, 10));
    trusting->invalidate();
}

TEST_F(ActivatedService, APrivilegedCallerRefusesAServiceNotRunningAsRoot) {
    // A signed copy that uid 65534 may run (when the tests run as root; otherwise the service
    // runs as this user, who is not root either).
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    const std::string copy = (folder.path() / "signed").string();
    std::filesystem::copy_file("/proc/self/exe", copy);
    start(copy, ::geteuid() == 0);
    auto privileged = Connection::toMachService(serviceName, true);
    privileged->resume();
    const auto error = statusCallError(*privileged, 10);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, codeSigningRequirementFailure);
    auto plain = Connection::toMachService(serviceName, false);
    plain->setCodeSigningRequirement(*codesign::designatedRequirementOfSelf());
    plain->resume();
    EXPECT_FALSE(statusCallError(*plain, 10));
    ASSERT_TRUE(plain->peer());
    EXPECT_EQ(plain->peer()->uid, ::geteuid() == 0 ? 65534u : ::geteuid());
    plain->invalidate();
}

TEST_F(ActivatedService, AProgramPassedInTheGreetingIsTrustedOnlyFromARootService) {
    if (::geteuid() != 0) GTEST_SKIP() << "a service and a client of two other users need root";
    // The service runs as uid 65534 and passes its program; the client, uid 65533, may not
    // open the service's /proc entry, so only the passed program could vouch for it.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    const std::string copy = (folder.path() / "signed").string();
    std::filesystem::copy_file("/proc/self/exe", copy);
    start(copy, true);
    std::filesystem::permissions(folder.path() / "services" / serviceName, std::filesystem::perms(0777));
    calvane::test::ChildProcess client({copy}, {65533, {std::string(callVariable) + "=1",
                                                        "CALVANE_LAUNCHER_DIR=" + folder.path().string()}});
    EXPECT_EQ(client.readLine(std::chrono::seconds(20)), "error " + std::string(cocoaErrorDomain) + " " +
                                                             std::to_string(codeSigningRequirementFailure));
}

TEST_F(ActivatedService, AServiceThatEndedBeforeItsCallerCheckedItIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "a root service and a client of another user need root";
    // The client, uid 65533, may not open the root service's /proc entry, so it checks the
    // program the service passed, which stays valid after the service ended: only the test
    // that the service still runs tells that the program may no longer be the service's.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    const std::string copy = (folder.path() / "signed").string();
    std::filesystem::copy_file("/proc/self/exe", copy);
    int control[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);
    const Fd ours(control[0]), theirs(control[1]);
    start(copy, false, greetOnceVariable, theirs.get());
    std::filesystem::permissions(folder.path() / "services" / serviceName, std::filesystem::perms(0777));
    calvane::test::ChildProcess client({copy}, {65533, {std::string(callVariable) + "=1",
                                                        "CALVANE_LAUNCHER_DIR=" + folder.path().string()}});
    char step = 0;
    struct pollfd accepted {ours.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&accepted, 1, 20000), 1);
    ASSERT_EQ(::read(ours.get(), &step, 1), 1);
    // The client reads the greeting only once the service has ended (left unreaped, so its
    // pid names nothing else).
    ASSERT_EQ(::kill(client.pid, SIGSTOP), 0);
    ASSERT_EQ(::write(ours.get(), "g", 1), 1);
    siginfo_t ended {};
    ASSERT_EQ(::waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(::kill(client.pid, SIGCONT), 0);
    EXPECT_EQ(client.readLine(std::chrono::seconds(20)), "error " + std::string(cocoaErrorDomain) + " " +
                                                             std::to_string(codeSigningRequirementFailure));
}

}  // namespace
}  // namespace calvane::xpc::test

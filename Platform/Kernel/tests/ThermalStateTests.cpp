// The thermal state: its words, the virtual Mac's file trusted only while its socket
// answers, and nominal on a host without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Kernel/ThermalState.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;

namespace {

// A listening socket at `path`, closed with the connections it took when dropped: what
// makes a published file current.
struct Listener {
    Fd fd;
    std::vector<Fd> taken;
    explicit Listener(const std::string& path) : fd(sockets::listenUnixSocket(path, {std::nullopt, 8}).socket) {
        EXPECT_TRUE(fd);
    }
    // Takes every connection waiting to be accepted; answers how many there were.
    int takeWaiting() {
        int count = 0;
        for (pollfd p{fd.get(), POLLIN, 0}; ::poll(&p, 1, 0) > 0; ++count)
            taken.emplace_back(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return count;
    }
};

}  // namespace

TEST(ThermalState, Words) {
    for (const auto state : {ThermalState::nominal, ThermalState::fair, ThermalState::serious, ThermalState::critical})
        EXPECT_EQ(thermalStateNamed(thermalStateName(state)), state);
    EXPECT_EQ(thermalStateNamed(" serious\n"), ThermalState::serious);
    for (const char* bad : {"", "hot", "Serious", "fair fair", "nominalx"}) EXPECT_EQ(thermalStateNamed(bad), std::nullopt) << bad;
}

TEST(ThermalState, TheVirtualMacsFileWhileItsSocketAnswersElseNominal) {
    test::TemporaryFolder folder;
    const std::string socket = (folder.path() / "smc.sock").string();
    const test::ScopedEnvironment variable("CALVANE_SMC_SOCKET", socket);
    EXPECT_EQ(currentThermalState(), ThermalState::nominal);  // no virtual Mac at all

    std::ofstream(thermalStatePathForSocket(socket)) << "critical\n";
    EXPECT_EQ(virtualMacThermalState(socket), std::nullopt);  // left behind: nobody listens
    EXPECT_EQ(currentThermalState(), ThermalState::nominal);
    {
        const Listener listener(socket);
        EXPECT_EQ(virtualMacThermalState(socket), ThermalState::critical);
        EXPECT_EQ(currentThermalState(), ThermalState::critical);
        std::ofstream(thermalStatePathForSocket(socket)) << "scorching\n";
        EXPECT_EQ(currentThermalState(), ThermalState::nominal);  // a file it cannot read is no state

        setThermalStateReader([] { return ThermalState::fair; });
        EXPECT_EQ(currentThermalState(), ThermalState::fair);  // an injected state wins
        setThermalStateReader({});
    }
    ::unlink(socket.c_str());
}

// Asked at every refresh of the panel: while the virtual Mac stays, asking again costs no new
// connection; once it has stopped or restarted, the next question connects afresh.
TEST(ThermalState, AskingAgainKeepsOneConnectionAndReconnectsAfterARestart) {
    test::TemporaryFolder folder;
    const std::string socket = (folder.path() / "smc.sock").string();
    std::ofstream(thermalStatePathForSocket(socket)) << "serious\n";
    {
        Listener first(socket);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(virtualMacThermalState(socket), ThermalState::serious);
        EXPECT_EQ(first.takeWaiting(), 1);
        EXPECT_EQ(virtualMacThermalState(socket), ThermalState::serious);
        EXPECT_EQ(first.takeWaiting(), 0);
    }
    ::unlink(socket.c_str());
    EXPECT_EQ(virtualMacThermalState(socket), std::nullopt) << "stopped";
    {
        Listener second(socket);
        EXPECT_EQ(virtualMacThermalState(socket), ThermalState::serious);
        EXPECT_EQ(second.takeWaiting(), 1);
    }
    // Restarted between two questions: the kept connection has hung up, a new one is made.
    ::unlink(socket.c_str());
    Listener third(socket);
    EXPECT_EQ(virtualMacThermalState(socket), ThermalState::serious);
    EXPECT_EQ(virtualMacThermalState(socket), ThermalState::serious);
    EXPECT_EQ(third.takeWaiting(), 1);
    ::unlink(socket.c_str());
}

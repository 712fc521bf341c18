// The virtual Mac's event loop (one thread, poll): the SMC socket, where anyone may send
// 80-byte requests and only root peers may write; the control socket `<socket>.control`
// (mode 0600, root peers only), one text command per line; root peers are always served,
// other users up to a per-user share of the slots; the facts file
// `<socket>.facts` for the kernel stand-in; the energy file `<socket>.energy` for the
// energy-counter library and the IOKit registry, rewritten at every step; the thermal
// state file `<socket>.thermal` for the kernel stand-in, rewritten when the state changes
// (at a step or by a control line); and the model's clock. The model steps at every tick
// of the profile while a client is connected; with none, the loop sleeps and moves the
// model on through the time that passed (in the same steps) when a client comes, and every
// 30 seconds, so an idle virtual Mac wakes about twice a minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files/Fd.hpp"
#include "VirtualMac/EnergyCounters.hpp"
#include "VirtualMac/VirtualSMC.hpp"

namespace calvane::virtualmac {

// The kernel-reported user id of a socket's peer (SO_PEERCRED).
std::optional<uint32_t> kernelPeerUid(int fd);

std::string controlPathForSocket(const std::string& socketPath);

// Moves `smc` and `energy` on by `seconds` under `hostLoad` in steps of about the profile's
// tick: a stretch passed in one call ends where ticking through it would have.
void advanceInSteps(VirtualSMC& smc, EnergyCounters& energy, double seconds, double hostLoad);

class Server {
public:
    // Connections of users other than root, all together and per user; root's are not
    // counted and never refused.
    static constexpr std::size_t maximumClients = 64;
    static constexpr std::size_t maximumClientsPerUser = 8;

    Server(VirtualSMC& smc, std::string socketPath);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds both sockets and writes the facts and energy files; the reason when it cannot.
    std::optional<std::string> start();
    // Serves until stop().
    void run();
    // Safe from another thread and from a signal handler.
    void stop();

    // Replaceable for tests.
    std::function<std::optional<uint32_t>(int)> peerUid = kernelPeerUid;
    // A client whose request (or control line) stays incomplete this long is closed.
    std::chrono::milliseconds partialRequestTimeout{5000};
    std::function<std::optional<double>()> busyCPUs;

private:
    struct Client;
    void accept(int listener, bool control);
    bool readFrom(Client& client);
    bool flush(Client& client);
    // Moves the model on to `now`; `planned` is how long the loop meant to wait beyond a tick.
    void tick(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration planned);
    bool publishEnergy();
    bool publishThermalState();

    VirtualSMC& smc_;
    std::string socketPath_, controlPath_, factsPath_, energyPath_, thermalPath_;
    std::optional<ThermalState> publishedThermalState_;
    EnergyCounters energy_;
    Fd smcListener_, controlListener_, wake_;
    bool started_ = false;
    std::vector<Client> clients_;
    std::chrono::steady_clock::time_point lastTick_, lastLoadSample_;
    double hostLoad_ = 0;
};

}  // namespace calvane::virtualmac

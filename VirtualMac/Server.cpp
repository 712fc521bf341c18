#include "VirtualMac/Server.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/Files.hpp"
#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/Kernel/SystemFacts.hpp"
#include "Platform/Kernel/ThermalState.hpp"
#include "Platform/Sockets/UnixSocket.hpp"

namespace calvane::virtualmac {
namespace {

constexpr std::size_t maximumPendingOutput = 64 * 1024;
constexpr std::size_t maximumControlLine = 1024;
constexpr auto loadSampleInterval = std::chrono::milliseconds(500);
// With no client connected the loop does not wake at every step of the model: it moves the
// model on through the time that passed when a client comes, and at least this often so the
// published files stay recent. A wait for nothing costs a wake-up; a step costs microseconds.
constexpr auto idleWakeInterval = std::chrono::seconds(30);

// Binds a listening socket at `path`, replacing only a stale socket nobody answers on. The
// socket is made with its mode, never changed by path later: in a folder others may write
// to, the path could by then name something else.
std::optional<std::string> listenAt(const std::string& path, mode_t mode, Fd& fd) {
    if (const int error = sockets::unixSocketPathError(path))
        return error == EINVAL ? "socket path holds a NUL byte" : "socket path is empty or too long: " + path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket";
        if (sockets::someoneListens(path, std::chrono::steady_clock::now() + smcRequestTimeout))
            return "another virtual Mac is serving " + path;
        ::unlink(path.c_str());
    }
    auto listener = sockets::listenUnixSocket(path, {mode});
    if (!listener.socket) return "cannot listen at " + path + ": " + std::strerror(listener.error);
    fd = std::move(listener.socket);
    return std::nullopt;
}

// Files beside the socket are readable by every user (the programs that read them run as
// the user) and are replaced through a fresh temporary file, never written in place.
bool writeAtomically(const std::string& path, const std::string& text) {
    return !files::writeAtomically(path, text, files::WriteOptions{.mode = 0644, .durable = false});
}

}  // namespace

std::optional<uint32_t> kernelPeerUid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

std::string controlPathForSocket(const std::string& socketPath) { return socketPath + ".control"; }

struct Server::Client {
    Fd fd;
    bool control = false;
    uint32_t uid = 0;
    std::string input, output;
    // Since when `input` has held an incomplete request without one completing.
    std::optional<std::chrono::steady_clock::time_point> partialSince;
};

Server::Server(VirtualSMC& smc, std::string socketPath)
    : smc_(smc),
      socketPath_(std::move(socketPath)),
      controlPath_(controlPathForSocket(socketPath_)),
      factsPath_(factsPathForSocket(socketPath_)),
      energyPath_(ioreport::energyPathForSocket(socketPath_)),
      thermalPath_(thermalStatePathForSocket(socketPath_)),
      energy_(smc.profile()),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Server::~Server() {
    // Closed before the files beside them go.
    clients_.clear();
    smcListener_.reset();
    controlListener_.reset();
    wake_.reset();
    if (started_) {
        ::unlink(factsPath_.c_str());
        ::unlink(energyPath_.c_str());
        ::unlink(thermalPath_.c_str());
        ::unlink(socketPath_.c_str());
        ::unlink(controlPath_.c_str());
    }
}

std::optional<std::string> Server::start() {
    if (!wake_) return "eventfd failed";
    std::error_code ec;
    const auto folder = std::filesystem::path(socketPath_).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (auto error = listenAt(socketPath_, 0666, smcListener_)) return error;
    if (auto error = listenAt(controlPath_, 0600, controlListener_)) {
        ::unlink(socketPath_.c_str());
        return error;
    }
    started_ = true;
    if (!publishEnergy()) return "cannot write " + energyPath_;
    if (!publishThermalState()) return "cannot write " + thermalPath_;
    if (!writeAtomically(factsPath_, encodeFactsFile(smc_.profile().facts))) return "cannot write " + factsPath_;
    lastTick_ = lastLoadSample_ = std::chrono::steady_clock::now();
    if (busyCPUs) busyCPUs();  // first sample sets the baseline
    return std::nullopt;
}

void Server::stop() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
}

void Server::accept(int listener, bool control) {
    // Everything waiting is taken at once, so a crowd of connections cannot keep a root
    // client queued behind it.
    for (int taken = 0; taken < 256; ++taken) {
        Fd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) return;
        const auto uid = peerUid(fd.get());
        // The control channel is root's alone; a peer the kernel cannot name gets nothing.
        // Root is always served (the fan-control daemon must never be locked out of the
        // SMC); other users share the remaining slots, each up to a cap of its own.
        bool admitted = uid && (!control || *uid == 0);
        if (admitted && *uid != 0) {
            std::size_t unprivileged = 0, sameUser = 0;
            for (const auto& c : clients_) {
                if (c.uid == 0) continue;
                ++unprivileged;
                if (c.uid == *uid) ++sameUser;
            }
            admitted = unprivileged < maximumClients && sameUser < maximumClientsPerUser;
        }
        if (!admitted) continue;
        clients_.push_back(Client{std::move(fd), control, *uid, {}, {}, std::nullopt});
    }
}

bool Server::readFrom(Client& client) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
        if (n == 0) {
            // The peer is done sending: the answers already due still go out (a request cut
            // short is dropped with the connection).
            flush(client);
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        client.input.append(buffer, static_cast<std::size_t>(n));
        const std::size_t pending = client.input.size();
        if (client.control) {
            std::size_t end;
            while ((end = client.input.find('\n')) != std::string::npos) {
                std::string line = client.input.substr(0, end);
                client.input.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                client.output += smc_.control(line) + "\n";
            }
            publishThermalState();
            if (client.input.size() > maximumControlLine) return false;
        } else {
            while (client.input.size() >= SMCParameterBlock::size) {
                std::array<uint8_t, SMCParameterBlock::size> raw;
                std::memcpy(raw.data(), client.input.data(), raw.size());
                client.input.erase(0, raw.size());
                const auto reply = smc_.handle(SMCParameterBlock::decode(raw), client.uid).encoded();
                client.output.append(reinterpret_cast<const char*>(reply.data()), reply.size());
            }
        }
        // A peer that sends without reading its answers is cut off.
        if (client.output.size() > maximumPendingOutput) return false;
        if (client.input.empty()) client.partialSince.reset();
        else if (!client.partialSince || client.input.size() < pending) client.partialSince = std::chrono::steady_clock::now();
    }
}

bool Server::flush(Client& client) {
    while (!client.output.empty()) {
        const ssize_t n = ::send(client.fd.get(), client.output.data(), client.output.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        client.output.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

void advanceInSteps(VirtualSMC& smc, EnergyCounters& energy, double seconds, double hostLoad) {
    if (!(seconds > 0)) return;
    const double tick = smc.profile().tickSeconds;
    const auto steps = tick > 0 ? std::max<int64_t>(1, std::llround(seconds / tick)) : 1;
    for (int64_t i = 0; i < steps; ++i) {
        smc.advance(seconds / static_cast<double>(steps), hostLoad);
        energy.advance(seconds / static_cast<double>(steps), smc.model());
    }
}

void Server::tick(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration planned) {
    // The busy share since the last sample: over an idle stretch, its average.
    if (busyCPUs && now - lastLoadSample_ >= loadSampleInterval) {
        lastLoadSample_ = now;
        if (const auto busy = busyCPUs()) hostLoad_ = std::clamp(*busy / smc_.profile().cores, 0.0, 1.0);
    }
    // A long stall (a suspended process) is not taken as hours of heating: at most a second
    // more than the loop meant to wait counts.
    const auto counted = std::min(now - lastTick_, planned + std::chrono::seconds(1));
    lastTick_ = now;
    advanceInSteps(smc_, energy_, std::chrono::duration<double>(counted).count(), hostLoad_);
    publishEnergy();
    publishThermalState();
}

bool Server::publishEnergy() { return writeAtomically(energyPath_, ioreport::encodeEnergyFile(energy_.figures(smc_.model()))); }

bool Server::publishThermalState() {
    const ThermalState state = smc_.thermalState();
    if (publishedThermalState_ == state) return true;
    if (!writeAtomically(thermalPath_, std::string(thermalStateName(state)) + "\n")) return false;
    publishedThermalState_ = state;
    return true;
}

void Server::run() {
    const auto tickInterval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(smc_.profile().tickSeconds));
    for (;;) {
        std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}, {smcListener_.get(), POLLIN, 0}, {controlListener_.get(), POLLIN, 0}};
        for (const auto& c : clients_)
            fds.push_back({c.fd.get(), static_cast<short>(POLLIN | (c.output.empty() ? 0 : POLLOUT)), 0});
        // Stepped at every tick while a client is connected (a request never waits for a step
        // to catch up); with none, when one comes or the idle interval has passed.
        const bool idle = clients_.empty();
        const std::chrono::steady_clock::duration planned =
            idle ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(idleWakeInterval) : tickInterval;
        const auto now = std::chrono::steady_clock::now();
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(lastTick_ + planned - now);
        const int timeout = static_cast<int>(std::clamp<int64_t>(
            wait.count(), 0, std::chrono::duration_cast<std::chrono::milliseconds>(idleWakeInterval).count()));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) return;

        if (fds[0].revents) return;
        const std::size_t before = clients_.size();
        std::vector<bool> keep(before, true);
        for (std::size_t i = 0; i < before; ++i) {
            const short events = fds[3 + i].revents;
            if (!events) continue;
            Client& c = clients_[i];
            if (events & (POLLIN | POLLHUP | POLLERR)) keep[i] = readFrom(c);
            if (keep[i]) keep[i] = flush(c);
        }
        // A truncated request whose rest never comes would hold its slot for ever.
        const auto checked = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < before; ++i) {
            const auto& since = clients_[i].partialSince;
            if (keep[i] && since && checked - *since >= partialRequestTimeout) keep[i] = false;
        }
        for (std::size_t i = before; i-- > 0;) {
            if (keep[i]) continue;
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (fds[1].revents & POLLIN) accept(smcListener_.get(), false);
        if (fds[2].revents & POLLIN) accept(controlListener_.get(), true);

        const auto after = std::chrono::steady_clock::now();
        if (after >= lastTick_ + tickInterval && (!clients_.empty() || after >= lastTick_ + planned))
            tick(after, idle ? planned : std::chrono::steady_clock::duration::zero());
    }
}

}  // namespace calvane::virtualmac

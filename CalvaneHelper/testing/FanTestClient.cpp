// calvane-fan-test-client: plays the application against the daemon in end-to-end tests.
// Run from inside a bundle, signed as the application:
//   calvane-fan-test-client RUNTIME_DIR register    registers the bundle's daemon: "ok" or "error: ..."
//   calvane-fan-test-client RUNTIME_DIR status      one status line
//   calvane-fan-test-client RUNTIME_DIR raw KIND    sends a hostile frame on a bare socket
//       (garbage, selector, max, over, trickle, or a plain status call) and reports
//       "closed after S s, status yes|no" (or "open after ..." when a status came and it stayed open)
//   calvane-fan-test-client RUNTIME_DIR raw-fd FD   the same plain status call on the inherited socket FD
//   calvane-fan-test-client RUNTIME_DIR idle N      opens N bare connections ("connected N"), waits
//       for each one's first frame, prints "greeted G refused R" and keeps them until standard
//       input closes
//   calvane-fan-test-client RUNTIME_DIR exec-after-hello PROGRAM   connects on a bare socket,
//       waits for the greeting, then runs PROGRAM with "RUNTIME_DIR raw-fd FD", keeping the socket
//   calvane-fan-test-client RUNTIME_DIR hold MODE   asks for MODE (full, or custom at the minima),
//       prints a status line, then heartbeats every second; standard input takes further
//       modes (full, custom, automatic) and "status", each answered with a status line.
// A status line: "mode M session S refusal R revert V" (none for what is absent), or
// "error DOMAIN CODE" when the call failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "CalvaneCore/FanControlWire.hpp"
#include "Platform/CodeSigning/ProcessImage.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/ServiceManagement/DaemonService.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "Platform/XPC/XPC.hpp"

using namespace calvane;

namespace {

std::string modeName(const FanControlMode& mode) {
    return mode.value == FanControlMode::automatic ? "automatic" : mode.value == FanControlMode::fullSpeed ? "full" : "custom";
}

std::string line(const std::optional<FanControlStatus>& status, const std::optional<xpc::Error>& error) {
    if (error) return "error " + error->domain + " " + std::to_string(error->code);
    if (!status) return "error undecodable";
    return "mode " + modeName(status->mode) + " session " + std::to_string(status->session) + " refusal " +
           (status->refusal ? std::string(status->refusal->rawValue()) : "none") + " revert " +
           (status->lastRevert ? std::string(status->lastRevert->reason.rawValue()) : "none");
}

class Client {
public:
    Client() {
        connection_ = xpc::Connection::toMachService(std::string(FanControlIdentity::label), true);
        connection_->setCodeSigningRequirement(FanControlIdentity::helperRequirement());
        connection_->resume();
        proxy_ = connection_->synchronousRemoteObjectProxy(30, [this](const xpc::Error& e) { error_ = e; });
    }
    // One call; its status line. Remembers the session.
    std::string call(const std::function<void(CalvaneFanControlHelper&, CalvaneFanControlHelper::Reply)>& send) {
        std::lock_guard lock(mutex_);
        error_.reset();
        std::optional<FanControlStatus> status;
        send(*proxy_, [&](FanControlWire::Bytes bytes) { status = FanControlWire::decode<FanControlStatus>(bytes); });
        if (status && status->session) session_ = status->session;
        return line(status, error_);
    }
    std::string apply(const std::string& mode) {
        FanControlMode m = FanControlMode::automatic;
        if (mode == "full") m = FanControlMode::fullSpeed;
        if (mode == "custom") {
            // The minima of the fans the daemon reports.
            std::optional<FanControlStatus> status;
            proxy_->statusWithReply([&](FanControlWire::Bytes b) { status = FanControlWire::decode<FanControlStatus>(b); });
            FanSpeeds speeds;
            if (status)
                for (const auto& fan : status->fans) speeds[fan.index] = fan.minimumRPM;
            m = FanControlMode::makeCustom(speeds);
        }
        const auto request = FanControlWire::encode(FanControlRequest{m});
        return call([&](auto& p, auto reply) { p.apply(request, reply); });
    }
    std::string heartbeat() {
        return call([this](auto& p, auto reply) { p.heartbeat(session_, reply); });
    }
    std::string status() {
        return call([](auto& p, auto reply) { p.statusWithReply(reply); });
    }

private:
    std::shared_ptr<xpc::Connection> connection_;
    std::shared_ptr<CalvaneFanControlHelper> proxy_;
    std::optional<xpc::Error> error_;
    std::mutex mutex_;
    uint64_t session_ = 0;
};

std::string frame(const std::string& payload) {
    const uint32_t length = htonl(static_cast<uint32_t>(payload.size()));
    return std::string(reinterpret_cast<const char*>(&length), 4) + payload;
}

// A bare connection to the daemon's socket (kept across exec unless `closeOnExec`); none on failure.
Fd connectBare(const std::string& runtime, bool closeOnExec) {
    Fd s = sockets::connectUnixSocket(runtime + "/services/" + std::string(FanControlIdentity::label)).socket;
    if (s && !closeOnExec && ::fcntl(s.get(), F_SETFD, 0) != 0) return Fd();
    return s;
}

// The payload of the first frame on `s`; empty when the connection closed first.
std::string firstFrame(int s) {
    std::string received;
    const auto length = [&] {
        uint32_t n = 0;
        std::memcpy(&n, received.data(), 4);
        return std::size_t(ntohl(n));
    };
    char buffer[4096];
    while (received.size() < 4 || received.size() < 4 + length()) {
        const ssize_t n = ::read(s, buffer, sizeof buffer);
        if (n <= 0) return {};
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received.substr(4, length());
}

// One hostile peer on a bare socket: what it sends, then whether a status came back and when
// the daemon closed the connection.
int rawOn(Fd connection, const std::string& kind) {
    const int s = connection.get();
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    if (kind == "status") out = frame("{\"id\":1,\"selector\":\"statusWithReply:\"}");
    else if (kind == "garbage") out = frame("\x01\x02 not an envelope");
    else if (kind == "selector") out = frame("{\"id\":1,\"selector\":\"openEverything:\"}");
    else if (kind == "max") out = std::string("\xff\xff\xff\xff", 4) + std::string(1024, 'x');
    else if (kind == "over") out = frame(std::string(256 * 1024 + 1, 'x'));
    else if (kind != "trickle") return 64;
    std::string received;
    bool closed = false;
    const std::string trickled = frame("{\"id\":1,\"selector\":\"statusWithReply:\"}");
    std::size_t sent = 0;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(12)) {
        if (kind == "trickle" && sent < trickled.size() &&
            std::chrono::steady_clock::now() - start >= std::chrono::seconds(static_cast<long>(sent)))
            (void)!::send(s, trickled.data() + sent++, 1, MSG_NOSIGNAL);
        if (!out.empty()) {
            const ssize_t n = ::send(s, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) out.erase(0, static_cast<std::size_t>(n));
        }
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char buffer[4096];
            const ssize_t n = ::read(s, buffer, sizeof buffer);
            if (n <= 0) closed = true;
            else received.append(buffer, static_cast<std::size_t>(n));
        }
        if (kind == "status" && received.find("data") != std::string::npos) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s after %.0f s, status %s\n", closed ? "closed" : "open", seconds,
                received.find("data") != std::string::npos ? "yes" : "no");
    return 0;
}

int raw(const std::string& runtime, const std::string& kind) {
    Fd s = connectBare(runtime, true);
    return s ? rawOn(std::move(s), kind) : 1;
}

// Idle connections that hold the daemon's slots until standard input closes.
int idle(const std::string& runtime, int count) {
    std::vector<Fd> connections;
    int greeted = 0, refused = 0;
    // All of them first, as a burst that waits in the daemon's queue together.
    for (int i = 0; i < count; ++i) {
        Fd s = connectBare(runtime, true);
        if (!s) return 1;
        connections.push_back(std::move(s));
    }
    std::printf("connected %d\n", count);
    std::fflush(stdout);
    for (const Fd& s : connections) (firstFrame(s.get()) == "{\"hello\":1}" ? greeted : refused) += 1;
    std::printf("greeted %d refused %d\n", greeted, refused);
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// A process the daemon verified that then runs another program with the socket.
int execAfterHello(const std::string& runtime, const std::string& program) {
    const Fd s = connectBare(runtime, false);
    if (!s) return 1;
    if (firstFrame(s.get()) != "{\"hello\":1}") {
        std::printf("not greeted\n");
        return 0;
    }
    const std::string fd = std::to_string(s.get());
    ::execl(program.c_str(), program.c_str(), runtime.c_str(), "raw-fd", fd.c_str(), nullptr);
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    // As the application does: no other process of this user may act for it afterwards.
    codesign::refuseInspection();
    if (argc < 3) return 64;
    const std::string runtime = argv[1], command = argv[2];
    ::setenv("CALVANE_LAUNCHER_DIR", runtime.c_str(), 1);
    if (command == "register") {
        DaemonService service(std::string(FanControlIdentity::plistName), {}, runtime);
        const auto error = service.registerService();
        std::printf("%s\n", error ? ("error: " + error->localizedDescription()).c_str() : "ok");
        return 0;
    }
    if (command == "raw" && argc >= 4) return raw(runtime, argv[3]);
    if (command == "raw-fd" && argc >= 4) return rawOn(Fd(std::atoi(argv[3])), "status");
    if (command == "idle" && argc >= 4) return idle(runtime, std::atoi(argv[3]));
    if (command == "exec-after-hello" && argc >= 4) return execAfterHello(runtime, argv[3]);
    Client client;
    if (command == "status") {
        std::printf("%s\n", client.status().c_str());
        return 0;
    }
    if (command != "hold" || argc < 4) return 64;
    std::cout << client.apply(argv[3]) << std::endl;
    std::string input;
    while (true) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) {
            client.heartbeat();
            continue;
        }
        if (!std::getline(std::cin, input)) return 0;
        std::cout << (input == "status" ? client.status() : client.apply(input)) << std::endl;
    }
}

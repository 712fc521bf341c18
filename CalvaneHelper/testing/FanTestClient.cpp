// calvane-fan-test-client: plays the application against the daemon in end-to-end tests.
// Run from inside a bundle, signed as the application:
//   calvane-fan-test-client RUNTIME_DIR register    registers the bundle's daemon: "ok" or "error: ..."
//   calvane-fan-test-client RUNTIME_DIR status      one status line
//   calvane-fan-test-client RUNTIME_DIR hold MODE   asks for MODE (full, or custom at the minima),
//       prints a status line, then heartbeats every second; standard input takes further
//       modes (full, custom, automatic) and "status", each answered with a status line.
// A status line: "mode M session S refusal R revert V" (none for what is absent), or
// "error DOMAIN CODE" when the call failed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "CalvaneCore/FanControlWire.hpp"
#include "Platform/ServiceManagement/DaemonService.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string runtime = argv[1], command = argv[2];
    ::setenv("CALVANE_LAUNCHER_DIR", runtime.c_str(), 1);
    if (command == "register") {
        DaemonService service(std::string(FanControlIdentity::plistName), {}, runtime);
        const auto error = service.registerService();
        std::printf("%s\n", error ? ("error: " + error->localizedDescription()).c_str() : "ok");
        return 0;
    }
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

// A small app for the launcher's tests, run from inside a bundle they assemble:
//   launcher-test-app RUNTIME_DIR register|status|unregister|await|flood PLIST
// prints one line: "ok", the status, or "error: " and the error's description; `await`
// prints the notification it would post. `flood` writes 60 register requests in one write
// to the launcher's control socket, as a hostile program would, and prints "ok" once every
// one has been answered with success.
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "Platform/ServiceManagement/DaemonService.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "Platform/XPC/Frame.hpp"

using namespace calvane;

namespace {

std::string flood(const std::string& runtime, const std::string& plist) {
    constexpr int requests = 60;
    const auto connection = sockets::connectUnixSocket(launcher::controlSocketPath(runtime));
    if (!connection.socket) return "error: cannot connect";
    const int s = connection.socket.get();
    std::string frames;
    for (int i = 0; i < requests; ++i) frames += *xpc::encodeFrame(launcher::encodeRequest({"register", plist, "", ""}));
    if (::send(s, frames.data(), frames.size(), MSG_NOSIGNAL) != ssize_t(frames.size())) return "error: cannot send";
    xpc::FrameReader reader;
    std::vector<std::string> replies;
    char buffer[4096];
    while (replies.size() < requests) {
        const ssize_t n = ::read(s, buffer, sizeof(buffer));
        if (n <= 0) return "error: " + std::to_string(replies.size()) + " answered";
        reader.feed(std::string_view(buffer, std::size_t(n)), replies);
    }
    for (const auto& payload : replies) {
        const auto reply = launcher::decodeReply(payload);
        if (!reply || !reply->ok) return "error: " + (reply ? reply->error : payload);
    }
    return "ok";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 64;
    const std::string command = argv[2];
    DaemonService service(
        argv[3], [](const ApprovalNotification& n) { std::printf("notification: %s | %s\n", n.title.c_str(), n.body.c_str()); },
        argv[1]);
    if (command == "status") {
        std::printf("%s\n", std::string(launcher::rawValue(service.status())).c_str());
    } else if (command == "register") {
        const auto error = service.registerService();
        std::printf("%s\n", error ? ("error: " + error->localizedDescription()).c_str() : "ok");
    } else if (command == "unregister") {
        auto done = std::make_shared<std::promise<std::optional<ServiceManagementError>>>();
        auto finished = done->get_future();
        service.unregister([done](std::optional<ServiceManagementError> error) { done->set_value(std::move(error)); });
        const auto error = finished.get();
        std::printf("%s\n", error ? ("error: " + error->localizedDescription()).c_str() : "ok");
    } else if (command == "flood") {
        std::printf("%s\n", flood(argv[1], argv[3]).c_str());
    } else if (command == "await") {
        service.openSystemSettingsLoginItems();
    } else {
        return 64;
    }
    return 0;
}

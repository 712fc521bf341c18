// A small app for the launcher's tests, run from inside a bundle they assemble:
//   launcher-test-app RUNTIME_DIR register|status|unregister|await PLIST
// prints one line: "ok", the status, or "error: " and the error's description; `await`
// prints the notification it would post.
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "Platform/ServiceManagement/DaemonService.hpp"

using namespace calvane;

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
    } else if (command == "await") {
        service.openSystemSettingsLoginItems();
    } else {
        return 64;
    }
    return 0;
}

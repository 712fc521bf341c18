// The application's handle on its bundled daemon, in the manner of ServiceManagement's
// daemon service: registration with the service launcher (calvane-launcher), its status,
// unregistration, and leading the user to an administrator's approval. The launcher names
// the calling program by the kernel, so a handle only ever speaks for its own bundle.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/ServiceManagement/LauncherProtocol.hpp"

namespace calvane {

using ServiceStatus = launcher::ServiceState;

struct ServiceManagementError {
    std::string description;
    bool unreachable = false;  // no service launcher answered
    const std::string& localizedDescription() const { return description; }
    bool operator==(const ServiceManagementError&) const = default;
};

// The approval notification: a title and a body naming the command that approves `label`
// as registered from `bundle` (the bundle's path is named, so that the administrator sees
// which copy they allow).
struct ApprovalNotification {
    std::string title;
    std::string body;
};
ApprovalNotification approvalNotification(const std::string& label, const std::string& bundle);

class DaemonService {
public:
    // Shows a notification to the user (title, body).
    using Notifier = std::function<void(const ApprovalNotification&)>;
    using Completion = std::function<void(std::optional<ServiceManagementError>)>;

    // The daemon whose property list is Contents/Library/LaunchDaemons/`plistName` in the
    // running program's bundle. `notifier` shows the approval notification (the application
    // passes desktopApprovalNotifier(), DesktopNotifier.hpp); without one it is only logged.
    // `runtimeDirectory` is the launcher's folder (see launcher::defaultRuntimeDirectory).
    explicit DaemonService(std::string plistName, Notifier notifier = {},
                           std::string runtimeDirectory = launcher::defaultRuntimeDirectory());

    const std::string& plistName() const { return plistName_; }

    // Registers the daemon; nothing on success. A new registration waits for approval.
    std::optional<ServiceManagementError> registerService();
    // Unregisters it (a running daemon is sent SIGTERM). `completion` runs once, on another
    // thread, with the error if any.
    void unregister(Completion completion);
    // notFound when no launcher answers or the property list is missing or invalid.
    ServiceStatus status() const;
    // Marks the approval as awaited with the launcher and posts a notification naming the
    // command an administrator runs to approve the daemon.
    void openSystemSettingsLoginItems();

private:
    std::variant<launcher::Reply, ServiceManagementError> send(const std::string& command) const;

    std::string plistName_;
    std::string runtimeDirectory_;
    Notifier notifier_;
};

}  // namespace calvane

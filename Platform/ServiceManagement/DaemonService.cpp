/*
 * Turns each operation on the daemon into one request to the service launcher and translates the
 * answer. Every request goes through send, which folds failed calls and refusals into one error
 * type, so the public methods only choose how to report it: as a return value, through a
 * completion, as a status or in the log. Requests block the calling thread, except in unregister,
 * which moves its own to another thread.
 */
#include "Platform/ServiceManagement/DaemonService.hpp"

#include <thread>

#include "Platform/Log/Log.hpp"

namespace calvane {
namespace {

const Logger& log() {
    static const Logger logger("app.calvane", "service-management");
    return logger;
}

void logNotification(const ApprovalNotification& notification) { log().log(notification.title + ". " + notification.body); }

}  // namespace

ApprovalNotification approvalNotification(const std::string& label, const std::string& bundle) {
    return {"Calvane's fan helper needs approval",
            "An administrator allows it by running: sudo " + launcher::approvalCommand(label, bundle)};
}

// An empty notifier is replaced by the logging one, so notifier_ can be called without a check.
DaemonService::DaemonService(std::string plistName, Notifier notifier, std::string runtimeDirectory)
    : plistName_(std::move(plistName)),
      runtimeDirectory_(std::move(runtimeDirectory)),
      notifier_(notifier ? std::move(notifier) : Notifier(logNotification)) {}

std::variant<launcher::Reply, ServiceManagementError> DaemonService::send(const std::string& command) const {
    auto result = launcher::call(runtimeDirectory_, {command, plistName_, ""});
    if (auto* failure = std::get_if<launcher::CallFailure>(&result)) return ServiceManagementError{failure->description, failure->unreachable};
    auto& reply = std::get<launcher::Reply>(result);
    // A refusal leaves `unreachable` false, since a launcher did answer. Callers that receive a
    // Reply can rely on its `ok` being true.
    if (!reply.ok) return ServiceManagementError{reply.error.empty() ? "The service launcher refused the request" : reply.error};
    return reply;
}

std::optional<ServiceManagementError> DaemonService::registerService() {
    auto result = send("register");
    if (auto* error = std::get_if<ServiceManagementError>(&result)) return *error;
    return std::nullopt;
}

void DaemonService::unregister(Completion completion) {
    // The thread owns copies of the handle and the completion, so the caller may destroy this
    // object while the request is still running.
    std::thread([service = *this, completion = std::move(completion)] {
        auto result = service.send("unregister");
        std::optional<ServiceManagementError> error;
        if (auto* e = std::get_if<ServiceManagementError>(&result)) error = *e;
        if (completion) completion(error);
    }).detach();
}

ServiceStatus DaemonService::status() const {
    auto result = send("status");
    // Any error, a refusal or timeout included, and a reply without a status all end up as
    // notFound.
    if (auto* reply = std::get_if<launcher::Reply>(&result); reply && reply->status) return *reply->status;
    return ServiceStatus::notFound;
}

void DaemonService::openSystemSettingsLoginItems() {
    auto result = send("awaitApproval");
    if (auto* error = std::get_if<ServiceManagementError>(&result)) {
        log().error("Cannot mark the approval as awaited: " + error->description);
        return;
    }
    const auto& reply = std::get<launcher::Reply>(result);
    // The command needs both label and bundle, and a daemon in any other state has nothing to
    // approve.
    if (reply.status == ServiceStatus::requiresApproval && !reply.label.empty() && !reply.bundle.empty())
        notifier_(approvalNotification(reply.label, reply.bundle));
}

}  // namespace calvane

// What the service launcher and its clients say to each other over the launcher's control
// socket (<launcher folder>/control): one request frame (Platform/XPC/Frame.hpp) holding a
// JSON object, answered by one reply frame. The launcher names the caller by the kernel's
// credentials of the socket, never by what the request says.
//
// Requests: {"command": "register" | "unregister" | "status" | "awaitApproval", "plist": NAME}
// about the calling program's own bundle; {"command": "approve", "label": LABEL} (root only;
// with "bundle": PATH to name which registered bundle); {"command": "list"}. Replies:
// {"ok": true, "status": STATE} (with "label" and the caller's "bundle" where known) or
// {"ok": true, "services": [...]} for a list, or {"ok": false, "error": TEXT}.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace calvane::launcher {

// The launcher's folder: $CALVANE_LAUNCHER_DIR, else /run/calvane/launcher.
std::string defaultRuntimeDirectory();
std::string controlSocketPath(const std::string& runtimeDirectory);
// Where an enabled service's listening socket lives: <folder>/services/<label>.
std::string serviceSocketPath(const std::string& runtimeDirectory, std::string_view label);

// A registration's state as the launcher reports it.
enum class ServiceState { notRegistered, requiresApproval, enabled, notFound };
std::string_view rawValue(ServiceState state);
std::optional<ServiceState> serviceState(std::string_view raw);

struct Request {
    std::string command;
    std::string plist;  // register, unregister, status, awaitApproval
    std::string label;  // approve
    std::string bundle;  // approve: the registered bundle to approve, when more than one waits
    bool operator==(const Request&) const = default;
};

// One registration as `list` shows it.
struct ServiceSummary {
    std::string label;
    ServiceState state = ServiceState::requiresApproval;
    std::string bundle;
    bool approvalAwaited = false;
    std::optional<int> runningPid;
    std::string lastExit;  // "exited with status 0", "killed by signal 9", or empty
    bool operator==(const ServiceSummary&) const = default;
};

struct Reply {
    bool ok = false;
    std::optional<ServiceState> status;
    std::string label;  // the registration's label, where the request named a property list
    std::string bundle;  // the calling program's bundle, where the request named a property list
    std::vector<ServiceSummary> services;
    std::string error;
    bool operator==(const Reply&) const = default;
};

// The administrator's command that approves `label` as registered from `bundle`:
// "calvane-launcher approve LABEL --bundle PATH", the path quoted for a shell where needed.
std::string approvalCommand(std::string_view label, std::string_view bundle);

std::string encodeRequest(const Request& request);
// Nothing (with a reason in `problem`) when the payload is not a request.
std::optional<Request> decodeRequest(std::string_view payload, std::string& problem);
std::string encodeReply(const Reply& reply);
std::optional<Reply> decodeReply(std::string_view payload);

// Why a call to the launcher got no reply.
struct CallFailure {
    bool unreachable = false;  // no launcher listens at the folder (or it is not root's)
    std::string description;
};

// Sends one request to the launcher in `runtimeDirectory` and waits at most `limit` for
// its reply. The launcher must run as root: a control socket served by anyone else is
// not believed.
std::variant<Reply, CallFailure> call(const std::string& runtimeDirectory, const Request& request,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace calvane::launcher

/*
 * Holds both sides of the launcher's message format and the client's exchange with it. Requests
 * and replies are JSON objects, and call carries one of each over a Unix socket: it connects,
 * checks who is listening, sends one framed request and waits for one framed reply. Encoders leave
 * out most empty fields and decoders read a missing one as empty, so the two must be changed
 * together. Malformed input never leaves the decoders as an exception; it becomes an empty result.
 */
#include "Platform/ServiceManagement/LauncherProtocol.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "CalvaneCore/JSON.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/XPC/Frame.hpp"

namespace calvane::launcher {
namespace {

// Serves both directions, rawValue and serviceState. These names travel in replies, so changing
// one breaks understanding with a program that still uses the old name.
constexpr std::array<std::pair<ServiceState, std::string_view>, 4> stateNames{{
    {ServiceState::notRegistered, "notRegistered"},
    {ServiceState::requiresApproval, "requiresApproval"},
    {ServiceState::enabled, "enabled"},
    {ServiceState::notFound, "notFound"},
}};

// Reads errno, so it has to be called before anything else can change it.
std::string systemError(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string defaultRuntimeDirectory() {
    const char* dir = std::getenv("CALVANE_LAUNCHER_DIR");
    // A variable that is set but empty counts as unset.
    return dir && *dir ? std::string(dir) : std::string("/run/calvane/launcher");
}

std::string controlSocketPath(const std::string& runtimeDirectory) { return runtimeDirectory + "/control"; }

std::string serviceSocketPath(const std::string& runtimeDirectory, std::string_view label) {
    return runtimeDirectory + "/services/" + std::string(label);
}

std::string_view rawValue(ServiceState state) {
    for (const auto& [s, name] : stateNames)
        if (s == state) return name;
    return "notFound";
}

std::optional<ServiceState> serviceState(std::string_view raw) {
    for (const auto& [s, name] : stateNames)
        if (name == raw) return s;
    return std::nullopt;
}

// Builds a line to be pasted into a shell. A bundle made only of the listed characters stays bare,
// as /opt/Calvane.app does; anything else is put in single quotes, so /opt/My App becomes '/opt/My
// App' and an empty path becomes ''.
std::string approvalCommand(std::string_view label, std::string_view bundle) {
    const bool plain = !bundle.empty() && bundle.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                  "0123456789/._+-,:@%") == std::string_view::npos;
    std::string quoted;
    if (plain) {
        quoted = bundle;
    } else {
        quoted = "'";
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        for (char c : bundle) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
    }
    return "calvane-launcher approve " + std::string(label) + " --bundle " + quoted;
}

std::string encodeRequest(const Request& request) {
    json::Value v = json::Value::object();
    v["command"] = request.command;
    if (!request.plist.empty()) v["plist"] = request.plist;
    if (!request.label.empty()) v["label"] = request.label;
    if (!request.bundle.empty()) v["bundle"] = request.bundle;
    return json::serialize(v);
}

std::optional<Request> decodeRequest(std::string_view payload, std::string& problem) {
    // The JSON helpers report a missing or mistyped field by throwing; the text ends up in
    // `problem`, which is left untouched on success.
    try {
        const auto v = json::parse(payload, 4);
        json::requireObject(v);
        Request r;
        r.command = json::required<std::string>(v, "command");
        r.plist = json::optional<std::string>(v, "plist").value_or("");
        r.label = json::optional<std::string>(v, "label").value_or("");
        r.bundle = json::optional<std::string>(v, "bundle").value_or("");
        return r;
    } catch (const std::exception& e) {
        problem = std::string("Malformed request: ") + e.what();
        return std::nullopt;
    }
}

std::string encodeReply(const Reply& reply) {
    json::Value v = json::Value::object();
    v["ok"] = reply.ok;
    if (reply.status) v["status"] = std::string(rawValue(*reply.status));
    if (!reply.label.empty()) v["label"] = reply.label;
    if (!reply.bundle.empty()) v["bundle"] = reply.bundle;
    // A refusal carries its error even when the text is empty; for a success the text is not sent
    // at all.
    if (!reply.ok) v["error"] = reply.error;
    if (!reply.services.empty()) {
        json::Value list = json::Value::array();
        for (const auto& s : reply.services) {
            json::Value item = json::Value::object();
            item["label"] = s.label;
            item["state"] = std::string(rawValue(s.state));
            item["bundle"] = s.bundle;
            item["approvalAwaited"] = s.approvalAwaited;
            if (s.runningPid) item["pid"] = *s.runningPid;
            if (!s.lastExit.empty()) item["lastExit"] = s.lastExit;
            list.push_back(std::move(item));
        }
        v["services"] = std::move(list);
    }
    return json::serialize(v);
}

std::optional<Reply> decodeReply(std::string_view payload) {
    try {
        const auto v = json::parse(payload, 8);
        json::requireObject(v);
        Reply r;
        r.ok = json::required<bool>(v, "ok");
        if (const auto status = json::optional<std::string>(v, "status")) {
            r.status = serviceState(*status);
            // A missing status is accepted, but an unknown name rejects the whole reply rather
            // than passing for no status.
            if (!r.status) return std::nullopt;
        }
        r.label = json::optional<std::string>(v, "label").value_or("");
        r.bundle = json::optional<std::string>(v, "bundle").value_or("");
        r.error = json::optional<std::string>(v, "error").value_or("");
        if (const auto* list = json::member(v, "services")) {
            for (const auto& item : json::requireArray(*list)) {
                ServiceSummary s;
                s.label = json::required<std::string>(item, "label");
                const auto state = serviceState(json::required<std::string>(item, "state"));
                // One service with an unknown state discards the whole reply, so a caller never
                // gets a partial list.
                if (!state) return std::nullopt;
                s.state = *state;
                s.bundle = json::required<std::string>(item, "bundle");
                s.approvalAwaited = json::optional<bool>(item, "approvalAwaited").value_or(false);
                s.runningPid = json::optional<int>(item, "pid");
                s.lastExit = json::optional<std::string>(item, "lastExit").value_or("");
                r.services.push_back(std::move(s));
            }
        }
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Failures up to and including the check of the peer are marked unreachable; later ones are not,
// because a launcher was there. A timeout while waiting for the answer does not tell whether the
// request was carried out.
std::variant<Reply, CallFailure> call(const std::string& runtimeDirectory, const Request& request,
                                      std::chrono::milliseconds limit) {
    const std::string path = controlSocketPath(runtimeDirectory);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating zero needs a byte: with the 108 bytes of
    // Linux, a path may have at most 107.
    if (path.size() >= sizeof(address.sun_path))
        return CallFailure{true, "The launcher's folder path is too long: " + runtimeDirectory};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return CallFailure{true, systemError("Cannot make a socket")};
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return CallFailure{true, systemError("No service launcher answers at " + path)};
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The kernel supplies the peer's user id, so this holds whatever the other side says. It comes
    // before the request is sent, so a listener not running as root receives nothing.
    if (::getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != 0)
        return CallFailure{true, "The service launcher at " + path + " does not run as root"};

    const auto frame = xpc::encodeFrame(encodeRequest(request));
    if (!frame) return CallFailure{false, "The request is too large"};
    // One deadline covers sending and receiving together; a slow send leaves less time for the
    // answer.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto waitFor = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Less than a whole millisecond rounds down to 0 and counts as expired. The check also
            // keeps a negative timeout from poll, which would wait without end.
            if (left.count() <= 0) return false;
            pollfd p{s.get(), events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            // Also true for a hangup or socket error, which the send or recv that follows then
            // reports.
            if (ready > 0) return true;
            // An interrupting signal restarts the wait with only the time that is left.
            if (ready == 0 || errno != EINTR) return false;
        }
    };
    std::size_t sent = 0;
    while (sent < frame->size()) {
        if (!waitFor(POLLOUT)) return CallFailure{false, "The service launcher did not take the request in time"};
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that could end
        // the program. MSG_DONTWAIT leaves all waiting to waitFor, so the deadline holds. A send
        // may take only part of the frame, hence the offset.
        const ssize_t n = ::send(s.get(), frame->data() + sent, frame->size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return CallFailure{false, systemError("Cannot send to the service launcher")};
        sent += static_cast<std::size_t>(n);
    }
    xpc::FrameReader reader;
    std::vector<std::string> frames;
    char buffer[16384];
    // The answer may arrive in pieces; `reader` is kept across passes until a frame is complete.
    // Only the first frame is used.
    while (frames.empty()) {
        if (!waitFor(POLLIN)) return CallFailure{false, "The service launcher did not answer in time"};
        const ssize_t n = ::recv(s.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return CallFailure{false, systemError("Cannot read the service launcher's answer")};
        if (n == 0) return CallFailure{false, "The service launcher closed the connection without an answer"};
        if (reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), frames) != xpc::FrameReader::Status::ok)
            return CallFailure{false, "The service launcher's answer is too large"};
    }
    auto reply = decodeReply(frames.front());
    if (!reply) return CallFailure{false, "The service launcher's answer is malformed"};
    return *reply;
}

}  // namespace calvane::launcher

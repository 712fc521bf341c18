/*
 * Turns the command line and the process's surroundings into what the daemon needs to start, stop
 * and report its outcome. Stop signals are routed to a handler on a queue; stopStatus insists on
 * the control queue, so that is the queue the handler needs. It then reduces the release of the
 * fans to an exit status that exitNow can end the process with.
 */
#include "CalvaneHelper/Entry.hpp"

#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "Platform/XPC/Socket.hpp"

namespace calvane::helper {

// For example, {"--self-test", "--probe"} gives probe whatever the order or the user, while
// "--probe=1" matches nothing and falls through to the root check.
Action chooseAction(const std::vector<std::string>& arguments, bool isRoot) {
    const auto has = [&](std::string_view option) {
        for (const auto& argument : arguments)
            if (argument == option) return true;
        return false;
    };
    if (has("--probe")) return Action::probe;
    if (has("--self-test")) return Action::selfTest;
    return isRoot ? Action::serve : Action::usage;
}

std::shared_ptr<dispatch::Queue> makeControlQueue(dispatch::Dispatch& dispatch) {
    return dispatch.makeQueue(std::string(controlQueueLabel));
}

std::optional<std::string> executablePath() {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return std::nullopt;
    // readlink writes no terminator and returns the byte count, so the zero padding is cut off
    // here.
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

bool fileExists(const std::optional<std::string>& path) {
    if (!path) return true;
    struct stat status{};
    return ::stat(path->c_str(), &status) == 0;
}

std::vector<std::shared_ptr<dispatch::SignalSource>> installStopSignals(dispatch::Dispatch& dispatch,
                                                                        std::shared_ptr<dispatch::Queue> queue,
                                                                        dispatch::Work handler) {
    std::vector<std::shared_ptr<dispatch::SignalSource>> sources;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // The default action would end the process before the handler could give the fans back.
        std::signal(signal, SIG_IGN);
        auto source = dispatch.makeSignalSource(signal, queue);
        if (!source) continue;
        source->setEventHandler(handler);
        source->resume();
        sources.push_back(std::move(source));
    }
    return sources;
}

int stopStatus(FanControlService& service) {
    service.queue()->requireCurrent();
    // This event may leave a release owed; finalRelease waits and retries only in that case.
    service.handle(FanControlEvent::helperStopping);
    return service.finalRelease() ? 0 : 1;
}

std::optional<std::string> launcherSocketProblem() {
    std::string problem;
    if (xpc::sock::activatedSocket(3, FanControlIdentity::label, problem) >= 0) return std::nullopt;
    return problem;
}

void exitNow(int status) {
    // _exit skips the stdio cleanup, so output still buffered would be lost without this.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace calvane::helper

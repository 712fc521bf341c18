// Listeners: a thread that takes new connections (accepted from a launcher's socket, or the
// serving ends of in-process socket pairs), names each peer by the kernel at once and gives it
// a slot of its user's share; the delegate is asked on that user's admission thread.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/XPC/Admissions.hpp"
#include "Platform/XPC/CallingConnection.hpp"
#include "Platform/XPC/ConnectionSlots.hpp"
#include "Platform/XPC/Limits.hpp"
#include "Platform/XPC/RefusalLog.hpp"
#include "Platform/XPC/ServingConnection.hpp"

namespace calvane::xpc {

namespace {

const Logger& listenerLog() {
    static const Logger logger("app.calvane.xpc", "listener");
    return logger;
}

}  // namespace

class SocketListener final : public Listener {
public:
    // `listenFd` < 0: an anonymous listener (or one that accepts nothing, when `anonymous` is false).
    SocketListener(int listenFd, bool anonymous)
        : listenFd_(listenFd), anonymous_(anonymous), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        sock::ignoreSigpipe();
    }

    ~SocketListener() override { invalidate(); }

    Endpoint endpoint() override {
        Endpoint endpoint;
        if (anonymous_) endpoint.listener_ = weak_from_this();
        return endpoint;
    }

    void setDelegate(std::shared_ptr<ListenerDelegate> delegate) override {
        std::lock_guard guard(mutex_);
        delegate_ = std::move(delegate);
    }

    void resume() override {
        std::lock_guard guard(mutex_);
        if (resumed_ || invalidated_) return;
        resumed_ = true;
        thread_ = std::thread([this] { run(); });
    }

    void invalidate() override {
        std::thread thread;
        std::deque<Fd> waiting;
        {
            std::lock_guard guard(mutex_);
            if (invalidated_) return;
            invalidated_ = true;
            thread.swap(thread_);
            waiting.swap(waiting_);
        }
        wake();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
        // Connections already taken are still decided on.
        admissions_.drain();
        listenFd_.reset();
    }

    // The calling end of a new in-process connection; -1 once the listener is invalidated.
    int connectInProcess() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return -1;
        Fd calling(ends[0]), serving(ends[1]);
        sock::passCredentials(calling.get());
        {
            std::lock_guard guard(mutex_);
            if (invalidated_) return -1;
            waiting_.push_back(std::move(serving));
        }
        wake();
        return calling.release();
    }

private:
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }

    void run() {
        for (;;) {
            struct pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {listenFd_.get(), POLLIN, 0}};
            // Awake when counted refusals are due to be logged, else only for what comes.
            const auto due = refusalLog().flush();
            const int timeout = due ? int(std::ceil(*due * 1000)) : -1;
            if (::poll(fds, listenFd_ ? 2 : 1, timeout) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
            }
            std::deque<Fd> arrived;
            {
                std::lock_guard guard(mutex_);
                if (invalidated_) return;
                arrived.swap(waiting_);
            }
            for (auto& fd : arrived) admit(std::move(fd));
            if (listenFd_ && (fds[1].revents & POLLIN)) {
                for (;;) {
                    Fd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                    if (!fd) break;
                    admit(std::move(fd));
                }
            }
        }
    }

    // Names the peer by the kernel before anything else (its pidfd is taken right away, so a
    // reused pid is never mistaken for it) and gives it one of its user's slots; the check of
    // its program and the delegate's decision run on that user's admission thread.
    void admit(Fd fd) {
        const auto credentials = sock::peerCredentials(fd.get());
        auto pidfd = credentials ? sock::peerPidfd(fd.get(), credentials->pid) : std::nullopt;
        if (!credentials || !pidfd) return;
        auto slot = slots_->take(credentials->uid);
        if (!slot) {
            refusalLog().refused(credentials->uid, listenerLog(),
                                 "Turned away a connection from process " + std::to_string(credentials->pid) + " of user " +
                                     std::to_string(credentials->uid) + ": too many connections");
            const auto frame = encodeFrame(envelope::encodeError(std::nullopt, envelope::cocoaError(connectionInvalid, "The service has too many connections.")));
            sock::sendSome(fd.get(), *frame);
            return;
        }
        Peer peer{credentials->pid, credentials->uid, credentials->gid, sock::executablePath(credentials->pid)};
        auto connection = std::make_shared<ServingConnection>(std::move(fd), std::move(peer), std::move(pidfd), std::move(*slot));
        admissions_.post(credentials->uid, [this, connection] {
            std::shared_ptr<ListenerDelegate> delegate;
            {
                std::lock_guard guard(mutex_);
                delegate = delegate_;
            }
            const bool accepted = delegate && delegate->shouldAcceptNewConnection(connection);
            if (!accepted || connection->refused()) connection->refuse();
        });
    }

    Fd listenFd_;
    const bool anonymous_;
    const Fd wake_;
    std::mutex mutex_;
    std::shared_ptr<ListenerDelegate> delegate_;
    std::deque<Fd> waiting_;
    bool resumed_ = false;
    bool invalidated_ = false;
    std::thread thread_;
    std::shared_ptr<ConnectionSlots> slots_ = std::make_shared<ConnectionSlots>();
    Admissions admissions_;
};

std::shared_ptr<Listener> Listener::anonymous() { return std::make_shared<SocketListener>(-1, true); }

std::shared_ptr<Listener> Listener::machService(std::string name) {
    return detail::activatedListener(3, name);
}

std::shared_ptr<Listener> detail::activatedListener(int fd, const std::string& name) {
    std::string problem;
    const int listening = sock::activatedSocket(fd, name, problem);
    if (listening < 0) listenerLog().error("The service " + name + " accepts nothing: " + problem);
    // The launcher's variables name this process only; no child inherits them.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return std::make_shared<SocketListener>(listening, false);
}

std::shared_ptr<Connection> Connection::toMachService(std::string name, bool privileged) {
    return std::make_shared<CallingConnection>(CallingConnection::To::machService, Fd(), std::move(name), privileged);
}

std::shared_ptr<Connection> Connection::toEndpoint(const Endpoint& endpoint) {
    auto listener = std::dynamic_pointer_cast<SocketListener>(endpoint.listener_.lock());
    const int fd = listener ? listener->connectInProcess() : -1;
    return std::make_shared<CallingConnection>(CallingConnection::To::endpoint, Fd(fd), std::string(), false);
}

}  // namespace calvane::xpc

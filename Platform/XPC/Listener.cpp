// Listeners: a thread that takes new connections (accepted from a launcher's socket, or the
// serving ends of in-process socket pairs), names each peer by the kernel at once and asks
// the delegate.
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Log/Log.hpp"
#include "Platform/XPC/Limits.hpp"
#include "Platform/XPC/SocketConnection.hpp"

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

    ~SocketListener() override {
        invalidate();
        if (wake_ >= 0) ::close(wake_);
    }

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
        std::deque<int> waiting;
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
        for (const int fd : waiting) ::close(fd);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
    }

    // The calling end of a new in-process connection; -1 once the listener is invalidated.
    int connectInProcess() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return -1;
        sock::passCredentials(ends[0]);
        {
            std::lock_guard guard(mutex_);
            if (!invalidated_) {
                waiting_.push_back(ends[1]);
                ends[1] = -1;
            }
        }
        if (ends[1] >= 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return -1;
        }
        wake();
        return ends[0];
    }

private:
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }

    void run() {
        for (;;) {
            struct pollfd fds[2] = {{wake_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
            if (::poll(fds, listenFd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            std::deque<int> arrived;
            {
                std::lock_guard guard(mutex_);
                if (invalidated_) return;
                arrived.swap(waiting_);
            }
            for (const int fd : arrived) admit(fd);
            if (listenFd_ >= 0 && (fds[1].revents & POLLIN)) {
                for (;;) {
                    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) break;
                    admit(fd);
                }
            }
        }
    }

    // Names the peer by the kernel before anything else (its pidfd is taken right away, so a
    // reused pid is never mistaken for it), then lets the delegate decide.
    void admit(int fd) {
        const auto credentials = sock::peerCredentials(fd);
        auto pidfd = credentials ? sock::peerPidfd(fd, credentials->pid) : std::nullopt;
        if (!credentials || !pidfd) {
            ::close(fd);
            return;
        }
        if (openCount_->load() >= limits().connectionsPerListener) {
            listenerLog().error("Turned away a connection from process " + std::to_string(credentials->pid) + ": too many connections");
            const auto frame = encodeFrame(envelope::encodeError(std::nullopt, envelope::cocoaError(connectionInvalid, "The service has too many connections.")));
            sock::sendSome(fd, *frame);
            ::close(fd);
            return;
        }
        ++*openCount_;
        Peer peer{credentials->pid, credentials->uid, credentials->gid, sock::executablePath(credentials->pid)};
        auto connection = std::make_shared<SocketConnection>(fd, std::move(peer), std::move(pidfd), openCount_);
        std::shared_ptr<ListenerDelegate> delegate;
        {
            std::lock_guard guard(mutex_);
            delegate = delegate_;
        }
        const bool accepted = delegate && delegate->shouldAcceptNewConnection(connection);
        if (!accepted || connection->refused()) connection->refuse();
    }

    int listenFd_;
    const bool anonymous_;
    const int wake_;
    std::mutex mutex_;
    std::shared_ptr<ListenerDelegate> delegate_;
    std::deque<int> waiting_;
    bool resumed_ = false;
    bool invalidated_ = false;
    std::thread thread_;
    std::shared_ptr<std::atomic<std::size_t>> openCount_ = std::make_shared<std::atomic<std::size_t>>(0);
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
    return std::make_shared<SocketConnection>(SocketConnection::Role::machService, -1, std::move(name), privileged);
}

std::shared_ptr<Connection> Connection::toEndpoint(const Endpoint& endpoint) {
    auto listener = std::dynamic_pointer_cast<SocketListener>(endpoint.listener_.lock());
    const int fd = listener ? listener->connectInProcess() : -1;
    return std::make_shared<SocketConnection>(SocketConnection::Role::endpoint, fd, std::string(), false);
}

}  // namespace calvane::xpc

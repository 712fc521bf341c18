/*
 * Serves one socket from one thread. run polls wake_ and fd_; readAvailable feeds the bytes to
 * reader_ and hands whole frames to handleFrame, and flush writes out_ once established_ is set.
 * queueFrame and invalidate leave their request under mutex_ and call wake, so that the loop looks
 * again. A broken stream goes to streamEnded, which either ends the connection through finish or,
 * where a side overrides it, restarts the stream. The side's methods and the handlers are called
 * with mutex_ released, because they may lock it.
 */
#include "Platform/XPC/Channel.hpp"

#include <cerrno>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Platform/XPC/Limits.hpp"

namespace calvane::xpc {

const Logger& detail::connectionLog() {
    static const Logger logger("app.calvane.xpc", "connection");
    return logger;
}

Error detail::invalid(std::string description) { return envelope::cocoaError(connectionInvalid, std::move(description)); }

Limits& limits() {
    static Limits shared;
    return shared;
}

using detail::invalid;

Channel::Channel(Fd fd) : fd_(std::move(fd)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { sock::ignoreSigpipe(); }

Channel::~Channel() {
    // The thread holds a reference while it runs, so a join from another thread waits only for its
    // last steps.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // the thread let go of the last reference on its way out
        else
            thread_.join();
    }
}

void Channel::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    interruptionHandler_ = std::move(handler);
}

void Channel::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    invalidationHandler_ = std::move(handler);
}

std::optional<Peer> Channel::peer() const {
    std::lock_guard guard(mutex_);
    return peer_;
}

void Channel::resume() {
    auto self = std::static_pointer_cast<Channel>(shared_from_this());
    // Held until thread_ is assigned, so invalidate sees either no thread or one it can wake. A
    // second resume does nothing, nor does one after the end.
    std::lock_guard guard(mutex_);
    if (resumed_ || ended_) return;
    resumed_ = true;
    // The thread holds the connection until it ends, as the system holds a live connection.
    thread_ = std::thread([this, self = std::move(self)]() mutable { run(std::move(self)); });
}

void Channel::invalidate() {
    bool running;
    {
        std::lock_guard guard(mutex_);
        if (ended_) return;
        invalidateRequested_ = true;
        running = thread_.joinable();
    }
    // A running thread ends the connection itself, so the invalidation handler runs there; without
    // one, it runs here before invalidate returns.
    if (running)
        wake();
    else
        finish(invalid("The connection was invalidated."));
}

void Channel::wake() {
    const std::uint64_t one = 1;
    // An eventfd adds up what is written, so several wakes become one event, and a wake sent
    // before poll starts is not lost.
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void Channel::queueFrame(std::string_view payload) {
    auto frame = encodeFrame(payload);
    if (!frame) frame = encodeFrame(envelope::encodeError(std::nullopt, invalid("The reply is too large.")));
    {
        std::lock_guard guard(mutex_);
        if (ended_) return;
        // The frame that does not fit is dropped and only a flag is set, so the ending runs on the
        // channel's thread and not inside the caller.
        if (out_.size() + frame->size() > limits().pendingOutput)
            overflow_ = true;
        else
            out_ += *frame;
    }
    wake();
}

void Channel::sendNow(std::string_view payload) {
    int fd;
    {
        std::lock_guard guard(mutex_);
        fd = fd_.get();
    }
    if (fd >= 0) sock::sendSome(fd, *encodeFrame(payload));
}

void Channel::run(std::shared_ptr<Channel> self) {
    (void)self;  // held until the thread ends
    if (!start()) return;
    for (;;) {
        bool wantWrite = false;
        bool overflow = false;
        {
            std::lock_guard guard(mutex_);
            // Looked at before anything else, so output still waiting is not sent after
            // invalidate; finish drops it.
            if (invalidateRequested_) break;
            wantWrite = established_ && !out_.empty();
            overflow = overflow_;
        }
        if (overflow) {
            streamEnded(invalid("The peer does not read what is sent to it."), false);
            // streamEnded may have restarted the stream instead of ending it, so ended_ decides
            // whether to leave or to go round again.
            if (ended_) return;
            continue;
        }
        if (!prepare()) return;
        int timeout = -1;
        if (partialSince_) {
            const auto deadline = *partialSince_ + std::chrono::duration<double>(limits().partialFrameSeconds);
            // The cast cuts off fractions: 0.4 ms left becomes 0, and the added 1 makes poll wait
            // instead of spinning. A deadline that has passed is held at 0, since a negative
            // timeout would wait forever.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = int(std::max<long long>(0, left.count() + 1));
        }
        struct pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {fd_.get(), short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
        const int ready = ::poll(fds, fd_ ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) {
            finish(invalid("The connection failed."));
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
        }
        if (fd_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (readAvailable() == Read::closed) {
                if (ended_) return;
                continue;
            }
        }
        if (fd_ && (fds[1].revents & POLLOUT) && !flush()) {
            streamEnded(invalid("The peer went away."), true);
            if (ended_) return;
            continue;
        }
        // Checked after reading, so a frame whose last bytes came in this turn has already cleared
        // partialSince_.
        if (partialSince_ &&
            std::chrono::steady_clock::now() - *partialSince_ >= std::chrono::duration<double>(limits().partialFrameSeconds)) {
            streamEnded(invalid("The peer left a message unfinished."), false);
            if (ended_) return;
        }
    }
    finish(invalid("The connection was invalidated."));
}

Channel::Read Channel::readAvailable() {
    char buffer[64 * 1024];
    for (;;) {
        sock::Received received = sock::receive(fd_.get(), buffer, sizeof buffer);
        Fd passed(received.passedFd);
        if (received.count < 0 && (received.error == EAGAIN || received.error == EWOULDBLOCK)) return Read::open;
        if (received.count <= 0) {
            streamEnded(invalid("The peer closed the connection."), true);
            return Read::closed;
        }
        // Goes before the frames, because handleFrame may judge the sender by what is kept here.
        receivedWith(received.credentials, passed);
        std::vector<std::string> frames;
        const auto status = reader_.feed(std::string_view(buffer, std::size_t(received.count)), frames);
        // The deadline runs from the last frame that was finished: a peer whose every write
        // ends a frame is never cut off, and one with nothing unfinished has no deadline.
        if (!reader_.hasPartialFrame())
            partialSince_.reset();
        else if (!partialSince_ || !frames.empty())
            partialSince_ = std::chrono::steady_clock::now();
        for (const auto& frame : frames)
            if (!handleFrame(frame)) return Read::closed;
        if (status == FrameReader::Status::tooLarge) {
            streamEnded(invalid("The peer sent a message larger than the limit."), false);
            return Read::closed;
        }
    }
}

bool Channel::flush() {
    std::string chunk;
    {
        std::lock_guard guard(mutex_);
        // Copies at most 256 KiB so that the write runs without the lock. queueFrame only appends
        // meanwhile, so the first bytes of out_ are still the ones sent, and a partial write
        // leaves the rest for a later turn.
        chunk = out_.substr(0, 256 * 1024);
    }
    const ssize_t sent = sock::sendSome(fd_.get(), chunk);
    if (sent < 0) return false;
    std::lock_guard guard(mutex_);
    out_.erase(0, std::size_t(sent));
    return true;
}

void Channel::streamEnded(const Error& error, bool hangUp) {
    (void)hangUp;
    finish(error);
}

std::function<void()> Channel::restartStream() {
    Fd closing;
    std::function<void()> handler;
    {
        std::lock_guard guard(mutex_);
        closing = std::move(fd_);
        out_.clear();
        overflow_ = false;
        established_ = false;
        // Copied, not moved as in finish, because a connection can be interrupted more than once.
        handler = interruptionHandler_;
    }
    // Half a frame from the old stream must not be joined to the first bytes of the new one.
    reader_ = FrameReader();
    partialSince_.reset();
    return handler;
}

void Channel::finish(const Error& error) {
    std::function<void()> handler;
    Fd closing;
    {
        std::lock_guard guard(mutex_);
        if (ended_) return;
        ended_ = true;
        out_.clear();
        // Moving this handler out and clearing the other releases what they captured; a handler
        // holding the connection would otherwise keep it alive.
        if (!invalidationDelivered_) handler = std::move(invalidationHandler_);
        invalidationDelivered_ = true;
        interruptionHandler_ = nullptr;
        closing = std::move(fd_);
    }
    closing.reset();
    ended(error);
    if (handler) handler();
}

}  // namespace calvane::xpc

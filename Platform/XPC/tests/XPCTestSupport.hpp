// What the connection tests share: an exported object that records its calls, a delegate
// that puts an optional requirement on each connection, a waiting helper, a raw client
// that speaks frames directly to a service socket, and a guard that puts the limits back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "Platform/XPC/Frame.hpp"
#include "Platform/XPC/Limits.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane::xpc::test {

// Puts the process's limits back as they were when the scope ends, however it ends: a test
// program runs all its tests in one process, so limits one test lowers must not reach the next.
class ScopedLimits {
public:
    ScopedLimits() = default;
    ~ScopedLimits() { limits() = saved_; }
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;

private:
    Limits saved_ = limits();
};

// Polls `condition` for up to `seconds`.
template <class F>
bool eventually(F condition, double seconds = 3) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A synchronous status call: the error it ended with, or none when it was answered.
inline std::optional<Error> statusCallError(Connection& connection, double limit = 2.0) {
    std::optional<Error> error;
    connection.synchronousRemoteObjectProxy(limit, [&](const Error& e) { error = e; })->statusWithReply([](auto) {});
    return error;
}

// Records every call and event in order; replies at once with the call's name, unless
// `holdReplies` is set, when the replies wait in `held`.
class Recorder : public CalvaneFanControlHelper {
public:
    void statusWithReply(Reply reply) override { record("status", std::move(reply)); }
    void apply(FanControlWire::Bytes request, Reply reply) override {
        record("apply:" + std::to_string(request.size()), std::move(reply));
    }
    void heartbeat(uint64_t session, Reply reply) override { record("heartbeat:" + std::to_string(session), std::move(reply)); }

    void note(const std::string& event) {
        std::lock_guard guard(mutex);
        events.push_back(event);
    }
    std::vector<std::string> seen() {
        std::lock_guard guard(mutex);
        return events;
    }
    std::size_t heldCount() {
        std::lock_guard guard(mutex);
        return held.size();
    }
    void releaseAll() {
        std::vector<Reply> replies;
        {
            std::lock_guard guard(mutex);
            replies.swap(held);
        }
        for (auto& reply : replies) reply(FanControlWire::Bytes{'l', 'a', 't', 'e'});
    }

    std::atomic<bool> holdReplies{false};
    std::size_t replySize = 0;  // when non-zero, replies are this many bytes

private:
    void record(const std::string& event, Reply reply) {
        note(event);
        if (holdReplies) {
            std::lock_guard guard(mutex);
            held.push_back(std::move(reply));
            return;
        }
        reply(replySize ? FanControlWire::Bytes(replySize, 'r') : FanControlWire::Bytes(event.begin(), event.end()));
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<Reply> held;
};

class Delegate : public ListenerDelegate {
public:
    explicit Delegate(std::shared_ptr<Recorder> recorder, std::optional<std::string> requirement = std::nullopt)
        : recorder_(std::move(recorder)), requirement_(std::move(requirement)) {}

    bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) override {
        if (requirement_ && !connection->setCodeSigningRequirement(*requirement_)) {
            recorder_->note("refused");
            return false;
        }
        connection->setExportedObject(recorder_);
        auto recorder = recorder_;
        connection->setInvalidationHandler([recorder] { recorder->note("closed"); });
        {
            std::lock_guard guard(mutex_);
            connections_.push_back(connection);
        }
        connection->resume();
        return true;
    }

    std::vector<std::shared_ptr<Connection>> connections() {
        std::lock_guard guard(mutex_);
        return connections_;
    }

private:
    std::shared_ptr<Recorder> recorder_;
    std::optional<std::string> requirement_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;
};

// A client that writes and reads frames itself, to a service socket at `path`.
class RawClient {
public:
    explicit RawClient(const std::string& path) : fd_(sockets::connectUnixSocket(path).socket) {}
    bool connected() const { return bool(fd_); }
    int fd() const { return fd_.get(); }

    bool write(const std::string& bytes) {
        return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    bool sendFrame(const std::string& payload) { return write(*encodeFrame(payload)); }
    void closeWriting() { ::shutdown(fd_.get(), SHUT_WR); }

    // The next frame's payload; none at end of stream or after `seconds`.
    std::optional<std::string> next(double seconds = 3) {
        for (;;) {
            if (!frames_.empty()) {
                std::string frame = frames_.front();
                frames_.erase(frames_.begin());
                return frame;
            }
            struct pollfd p {fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, int(seconds * 1000)) <= 0) return std::nullopt;
            char buffer[65536];
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            reader_.feed(std::string_view(buffer, std::size_t(n)), frames_);
        }
    }
    // True once the service closed the connection (reading what is left first).
    bool closedWithin(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!closed_ && std::chrono::steady_clock::now() < end) next(0.05);
        return closed_;
    }

private:
    Fd fd_;
    bool closed_ = false;
    FrameReader reader_;
    std::vector<std::string> frames_;
};

}  // namespace calvane::xpc::test

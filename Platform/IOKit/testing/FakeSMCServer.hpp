// A scripted SMC for tests: listens on a private Unix socket, answers each 80-byte request
// with what `handler` returns (nothing closes the connection) and records every request and
// every exchange (requests a client sent together, before awaiting an answer, are one).
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/IOKit/SMCParameterBlock.hpp"
#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/Sockets/UnixSocket.hpp"

namespace calvane::test {

// A listening Unix stream socket bound at `path` with the umask's mode, or none. It blocks:
// the tests' servers may wait in accept.
inline Fd listenForTests(const std::string& path) {
    Fd fd = sockets::listenUnixSocket(path, {std::nullopt, 64}).socket;
    if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

class FakeSMCServer {
public:
    using Handler = std::function<std::optional<SMCParameterBlock>(const SMCParameterBlock&)>;

    // Listens at a fresh path under the temporary folder and points CALVANE_SMC_SOCKET at it.
    explicit FakeSMCServer(Handler handler) : handler_(std::move(handler)) {
        char pattern[] = "/tmp/calvane-fakesmc-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        path_ = directory_ + "/smc.sock";
        ::setenv("CALVANE_SMC_SOCKET", path_.c_str(), 1);
        start();
    }

    ~FakeSMCServer() {
        stop();
        ::unsetenv("CALVANE_SMC_SOCKET");
        std::filesystem::remove_all(directory_);
    }

    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        listener_.reset();
        ::unlink(path_.c_str());
    }

    void start() {
        listener_ = listenForTests(path_);
        stopping_ = false;
        thread_ = std::thread([this] { serve(); });
    }

    std::vector<SMCParameterBlock> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::array<uint8_t, SMCParameterBlock::size>> rawRequests() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        raw_.clear();
        exchanges_ = 0;
    }
    int exchanges() const {
        std::lock_guard lock(mutex_);
        return exchanges_;
    }
    const std::string& path() const { return path_; }

private:
    void serve() {
        std::vector<Fd> clients;
        std::set<int> continuing;  // clients whose current exchange has more requests
        while (!stopping_) {
            std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
            for (const Fd& c : clients) fds.push_back({c.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (c) clients.push_back(std::move(c));
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const int c = fds[i].fd;
                std::array<uint8_t, SMCParameterBlock::size> raw{};
                std::optional<SMCParameterBlock> reply;
                if (receiveAll(c, raw.data(), raw.size())) {
                    const auto request = SMCParameterBlock::decode(raw);
                    // Bytes already waiting behind a request, before it is answered, were sent
                    // with it: a client making single calls cannot have sent them yet.
                    int waiting = 0;
                    ::ioctl(c, FIONREAD, &waiting);
                    {
                        std::lock_guard lock(mutex_);
                        requests_.push_back(request);
                        raw_.push_back(raw);
                        if (!continuing.contains(c)) ++exchanges_;
                        if (waiting > 0) continuing.insert(c);
                        else continuing.erase(c);
                    }
                    reply = handler_(request);
                }
                if (reply) {
                    const auto bytes = reply->encoded();
                    if (sendAll(c, bytes.data(), bytes.size())) continue;
                }
                continuing.erase(c);
                std::erase_if(clients, [c](const Fd& client) { return client.get() == c; });
            }
        }
    }

    Handler handler_;
    std::string directory_, path_;
    Fd listener_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SMCParameterBlock> requests_;
    std::vector<std::array<uint8_t, SMCParameterBlock::size>> raw_;
    int exchanges_ = 0;
};

}  // namespace calvane::test

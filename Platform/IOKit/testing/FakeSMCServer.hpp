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

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/IOKit/SMCParameterBlock.hpp"
#include "Platform/IOKit/SMCSocket.hpp"

namespace calvane::test {

// A listening Unix stream socket bound at `path`, or -1.
inline int listenForTests(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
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
        ::close(listener_);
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
        std::vector<int> clients;
        std::set<int> continuing;  // clients whose current exchange has more requests
        while (!stopping_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) clients.push_back(c);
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
                ::close(c);
                continuing.erase(c);
                std::erase(clients, c);
            }
        }
        for (int c : clients) ::close(c);
    }

    Handler handler_;
    std::string directory_, path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SMCParameterBlock> requests_;
    std::vector<std::array<uint8_t, SMCParameterBlock::size>> raw_;
    int exchanges_ = 0;
};

}  // namespace calvane::test

// A hostile SMC for tests: it takes connections and requests but answers each request
// one byte at a time at `pace` (a slow-loris server), or never when `pace` is zero (a
// silent server). Listens on a private socket and points CALVANE_SMC_SOCKET at it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/IOKit/testing/FakeSMCServer.hpp"

namespace calvane::test {

class StallingSMCServer {
public:
    explicit StallingSMCServer(std::chrono::milliseconds pace) : pace_(pace) {
        char pattern[] = "/tmp/calvane-stallsmc-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        ::chmod(directory_.c_str(), 0755);
        path_ = directory_ + "/smc.sock";
        ::setenv("CALVANE_SMC_SOCKET", path_.c_str(), 1);
        listener_ = listenForTests(path_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StallingSMCServer() {
        stopping_ = true;
        thread_.join();
        listener_.reset();
        ::unsetenv("CALVANE_SMC_SOCKET");
        std::filesystem::remove_all(directory_);
    }
    StallingSMCServer(const StallingSMCServer&) = delete;
    StallingSMCServer& operator=(const StallingSMCServer&) = delete;

    const std::string& path() const { return path_; }
    int connections() const { return connections_; }
    // Reply bytes sent so far, to every client together.
    std::size_t sent() const { return sent_; }

private:
    struct Client {
        Fd fd;
        std::size_t owed = 0;  // reply bytes still to dribble out
        std::chrono::steady_clock::time_point next{};
    };

    void serve() {
        std::vector<Client> clients;
        while (!stopping_) {
            std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
            for (const auto& c : clients) fds.push_back({c.fd.get(), POLLIN, 0});
            ::poll(fds.data(), fds.size(), 5);
            if (fds[0].revents & POLLIN) {
                Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (fd) {
                    clients.push_back({std::move(fd)});
                    ++connections_;
                }
            }
            const auto now = std::chrono::steady_clock::now();
            // `f` is the client's place in the poll, which holds the clients of before the
            // accept, in order; one that leaves must not hand its events to the next.
            for (std::size_t i = 0, f = 1; i < clients.size(); ++f) {
                Client& c = clients[i];
                bool open = true;
                if (f < fds.size() && (fds[f].revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buffer[512];
                    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n <= 0) open = false;
                    else if (pace_.count() > 0) c.owed += static_cast<std::size_t>(n);  // 80 back per 80 in
                }
                if (open && c.owed > 0 && now >= c.next) {
                    const char byte = 0;
                    if (::send(c.fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                        --c.owed;
                        ++sent_;
                    }
                    c.next = now + pace_;
                }
                if (open) {
                    ++i;
                } else {
                    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }

    std::chrono::milliseconds pace_;
    std::string directory_, path_;
    Fd listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

}  // namespace calvane::test

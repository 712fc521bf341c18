// A small daemon for the launcher's tests: it serves the listening socket it was handed as
// fd 3, one command line per connection:
//   report   answers one JSON line: uid, gid, pid, supplementary groups, environment, and
//            whether fd 3 is a listening socket
//   exit N   answers "bye" and exits with N, once it has run for at least 1.2 s (so that
//            the launcher does not count it as an instant death)
//   die N    exits with N at once, without answering
//   linger N answers "ok"; from then on SIGTERM ends it only N seconds later (by SIGALRM),
//            as a daemon does that still hands its fans back
//   spew N   writes N bytes of log lines to standard error, then answers "ok"
// It exits by itself after 30 s without a connection.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"

extern char** environ;

namespace {

unsigned lingerSeconds = 0;

void lingerThenEnd(int) { ::alarm(lingerSeconds); }

}  // namespace

int main() {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        pollfd p{3, POLLIN, 0};
        const int ready = ::poll(&p, 1, 30000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        const calvane::Fd accepted(::accept4(3, nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted) continue;
        const int connection = accepted.get();
        std::string line;
        char c;
        while (line.size() < 256 && ::read(connection, &c, 1) == 1 && c != '\n') line += c;
        std::string answer;
        if (line == "report") {
            int acceptsConnections = 0;
            socklen_t length = sizeof(acceptsConnections);
            const bool listening = ::getsockopt(3, SOL_SOCKET, SO_ACCEPTCONN, &acceptsConnections, &length) == 0 && acceptsConnections;
            nlohmann::json report{{"uid", ::getuid()}, {"euid", ::geteuid()}, {"gid", ::getgid()}, {"pid", ::getpid()},
                                  {"groups", ::getgroups(0, nullptr)}, {"fd3Listening", listening}};
            report["environment"] = nlohmann::json::array();
            for (char** e = environ; *e; ++e) report["environment"].push_back(*e);
            answer = report.dump() + "\n";
        } else if (line.rfind("exit ", 0) == 0) {
            std::this_thread::sleep_until(started + std::chrono::milliseconds(1200));
            (void)!::write(connection, "bye\n", 4);
            return std::atoi(line.c_str() + 5);
        } else if (line.rfind("die ", 0) == 0) {
            return std::atoi(line.c_str() + 4);
        } else if (line.rfind("spew ", 0) == 0) {
            const std::string logLine = std::string(63, 'x') + "\n";
            for (long left = std::atol(line.c_str() + 5); left > 0; left -= long(logLine.size()))
                (void)!::write(2, logLine.data(), std::size_t(std::min<long>(left, long(logLine.size()))));
            answer = "ok\n";
        } else if (line.rfind("linger ", 0) == 0) {
            lingerSeconds = static_cast<unsigned>(std::atoi(line.c_str() + 7));
            struct sigaction action {};
            action.sa_handler = lingerThenEnd;
            ::sigaction(SIGTERM, &action, nullptr);
            answer = "ok\n";
        }
        (void)!::write(connection, answer.data(), answer.size());
    }
}

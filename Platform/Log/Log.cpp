/*
 * Sends log messages to syslog, standard error and in-memory captures. A Logger only holds its two
 * names and passes each message to the shared LogSinks, which builds one line and delivers it
 * under a single lock. Standard error gets the line when it is switched on or when
 * useStandardErrorWithoutSyslog found no syslog socket answering. A LogCapture registers itself
 * for as long as it lives and collects the messages written meanwhile.
 */
#include "Platform/Log/Log.hpp"

#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <mutex>

#include "Platform/Sockets/UnixSocket.hpp"

namespace calvane {

const std::array<LogLevel, 5> LogLevel::allCases = {LogLevel::defaultLevel, LogLevel::info, LogLevel::debug,
                                                    LogLevel::error, LogLevel::fault};

std::string_view LogLevel::rawValue() const {
    switch (value) {
        case defaultLevel: return "default";
        case info: return "info";
        case debug: return "debug";
        case error: return "error";
        case fault: return "fault";
    }
    return "default";
}

// Where messages go; one lock keeps sinks and captures consistent across threads.
struct LogSinks {
    // Guards the fields below and also the entries_ of the registered captures. It is not
    // recursive, so code holding it must not log.
    std::mutex mutex;
    bool standardError = false;
    bool syslogMissing = false;  // messages go to standard error in place of syslog
    std::vector<LogCapture*> captures;

    static LogSinks& shared() {
        static LogSinks* instance = new LogSinks;  // never destroyed: logging may happen during exit
        return *instance;
    }

    static int syslogPriority(LogLevel level) {
        switch (level.value) {
            case LogLevel::defaultLevel: return LOG_NOTICE;
            case LogLevel::info: return LOG_INFO;
            case LogLevel::debug: return LOG_DEBUG;
            case LogLevel::error: return LOG_ERR;
            case LogLevel::fault: return LOG_CRIT;
        }
        return LOG_NOTICE;
    }

    void write(const std::string& subsystem, const std::string& category, LogLevel level, std::string_view message) {
        std::string line;
        line.reserve(subsystem.size() + category.size() + message.size() + 16);
        line.append(subsystem).append(":").append(category).append(" ").append(level.rawValue()).append(": ");
        line.append(message);
        std::lock_guard lock(mutex);
        // The line is passed as an argument to "%s", so a percent sign in a message is printed and
        // not read as a format.
        if (!syslogMissing) syslog(LOG_USER | syslogPriority(level), "%s", line.c_str());
        if (standardError || syslogMissing) {
            line.push_back('\n');
            // One write per line, so lines from different threads never interleave.
            const char* data = line.data();
            size_t left = line.size();
            while (left > 0) {
                // A write may take only part of the line, so the loop goes on from where it
                // stopped. On an error the rest of the line is dropped, as there is nowhere left
                // to report it.
                const ssize_t written = ::write(STDERR_FILENO, data, left);
                if (written <= 0) break;
                data += written;
                left -= static_cast<size_t>(written);
            }
        }
        for (LogCapture* capture : captures) {
            capture->entries_.push_back(LogEntry{subsystem, category, level, std::string(message)});
        }
    }
};

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::write(LogLevel level, std::string_view message) const {
    LogSinks::shared().write(subsystem_, category_, level, message);
}

void setLogToStandardError(bool enabled) {
    auto& sinks = LogSinks::shared();
    std::lock_guard lock(sinks.mutex);
    sinks.standardError = enabled;
}

bool syslogSocketAnswers(const std::string& path) {
    // syslog's own order: a datagram socket first, then a stream socket.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const auto connection = sockets::connectUnixSocket(path, {type});
        if (connection.socket) return true;
        // EPROTOTYPE means that a socket of the other type is there, so the next type is worth
        // trying; other errors end the search.
        if (connection.error != EPROTOTYPE) return false;
    }
    return false;
}

void useStandardErrorWithoutSyslog(const std::string& socketPath) {
    // Asked before the lock is taken, so a slow connection doesn't hold up threads that are
    // logging. The answer stands until this function is called again.
    const bool missing = !syslogSocketAnswers(socketPath);
    auto& sinks = LogSinks::shared();
    std::lock_guard lock(sinks.mutex);
    sinks.syslogMissing = missing;
}

LogCapture::LogCapture() {
    auto& sinks = LogSinks::shared();
    std::lock_guard lock(sinks.mutex);
    // The list keeps a plain pointer, so the capture must stay at this address until its
    // destructor removes it.
    sinks.captures.push_back(this);
}

LogCapture::~LogCapture() {
    auto& sinks = LogSinks::shared();
    std::lock_guard lock(sinks.mutex);
    std::erase(sinks.captures, this);
}

std::vector<LogEntry> LogCapture::entries() const {
    auto& sinks = LogSinks::shared();
    std::lock_guard lock(sinks.mutex);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // logging.
    return entries_;
}

void LogCapture::clear() {
    auto& sinks = LogSinks::shared();
    std::lock_guard lock(sinks.mutex);
    entries_.clear();
}

}  // namespace calvane

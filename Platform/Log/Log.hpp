// The system log: messages with a subsystem, a category and a level, written to syslog,
// to standard error when a developer mode switches it on, and to capture sinks in tests.
// Safe to use from any thread. Messages are written as given; never pass secrets.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace calvane {

struct LogLevel {
    enum Case { defaultLevel, info, debug, error, fault };
    Case value;

    constexpr LogLevel(Case c) : value(c) {}
    static const std::array<LogLevel, 5> allCases;

    // "default", "info", "debug", "error", "fault".
    std::string_view rawValue() const;

    friend bool operator==(LogLevel, LogLevel) = default;
};

// One message as a sink receives it.
struct LogEntry {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::defaultLevel;
    std::string message;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Writes under one subsystem (reverse-DNS, "app.calvane.helper") and category ("control").
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void write(LogLevel level, std::string_view message) const;
    // The default level.
    void log(std::string_view message) const { write(LogLevel::defaultLevel, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void fault(std::string_view message) const { write(LogLevel::fault, message); }

private:
    std::string subsystem_;
    std::string category_;
};

// Copies every message to standard error as well (off by default; for developer modes).
void setLogToStandardError(bool enabled);

// Where syslog listens.
inline constexpr std::string_view syslogSocketPath = "/dev/log";

// Whether a syslog daemon answers at the Unix socket `path`: something there accepts a
// datagram or stream connection. A missing path, another kind of file or a socket that
// nobody listens on does not answer.
bool syslogSocketAnswers(const std::string& path);

// For daemons, whose standard error their launcher keeps in a log file: when no syslog
// answers at `socketPath` now, messages go to standard error instead of syslog; when one
// answers, they go to syslog again.
void useStandardErrorWithoutSyslog(const std::string& socketPath = std::string(syslogSocketPath));

// Records every message written while it exists, from any thread, for tests to inspect.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    void clear();

private:
    friend struct LogSinks;
    std::vector<LogEntry> entries_;  // guarded by the sinks' lock
};

}  // namespace calvane

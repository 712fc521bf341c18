// Refused connections, logged per user without flooding the log: a user's first refusal is
// logged as it comes, those of the following minute are only counted, and the count is
// logged once that minute is over (at the next refusal of anyone, or when `flush` runs).
// A user who refuses to stop costs two lines a minute.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include "Platform/Log/Log.hpp"

namespace calvane::xpc {

class RefusalLog {
public:
    using Clock = std::function<double()>;  // seconds, from any fixed point
    static constexpr double summaryPeriod = 60;

    explicit RefusalLog(Clock clock = steadyClock);
    static double steadyClock();

    // A refusal of a connection of `uid`, with the line that says why.
    void refused(uid_t uid, const Logger& logger, const std::string& line);
    // Logs the counts whose minute is over; the seconds until the next one is due (none
    // while nothing is counted).
    std::optional<double> flush();
    // Tests: the clock from now on, with nothing counted.
    void setClock(Clock clock);

private:
    struct Counted {
        double since = 0;
        long more = 0;  // refusals after the one logged
        const Logger* logger = nullptr;
    };
    std::optional<double> flushLocked(double now);

    std::mutex mutex_;
    Clock clock_;
    std::map<uid_t, Counted> users_;
};

// The process's refusals (on the steady clock).
RefusalLog& refusalLog();

}  // namespace calvane::xpc

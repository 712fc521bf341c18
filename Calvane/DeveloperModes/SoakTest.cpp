/*
 * Watches a process for growth by taking a reading at intervals and comparing an early one with
 * the last. runSoakTicks prints the header, records the starting time and CPU use, and schedules
 * the first tick. Each tick may redraw, may add a row, and then either schedules the next tick or
 * finishes with a verdict. Clock, waiting and readings all come through SoakEnvironment, so the
 * loop itself never touches the system clock.
 */
#include "Calvane/DeveloperModes/SoakTest.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <QTimer>

#include "Calvane/DeveloperModes/CLocaleFormat.hpp"
#include "Calvane/DeveloperModes/RefreshCheckRules.hpp"
#include "Platform/Dispatch/ContinuousClock.hpp"
#include "Platform/Dispatch/Qt/ContinuousTimer.hpp"

namespace calvane {
namespace {

// In seconds. Rows fall on ticks only, so a report interval of 5 s gives rows about 6 s apart.
constexpr double tick = 2;

// An absent figure at either end makes the difference absent, so it can't pass for zero growth.
std::optional<double> difference(std::optional<double> end, std::optional<double> start) {
    if (!end || !start) return std::nullopt;
    return *end - *start;
}

std::optional<double> asDouble(std::optional<int> value) {
    return value ? std::optional<double>(*value) : std::nullopt;
}

// The state of one soak. The loop owns itself through the callback it is waiting on: each pending
// tick holds `self`, and once finish() schedules nothing more, the last reference goes.
struct SoakLoop {
    SoakEnvironment env;
    SoakSettings settings;
    std::function<void(int)> done;
    double start = 0;
    CPUTimes baseline;
    double lastReport = 0;
    CPUTimes cpuAtLastReport;
    std::vector<SoakRow> rows;

    std::ostream& out() { return *env.out; }

    void next(const std::shared_ptr<SoakLoop>& self) {
        // Counted from the present moment, not from the previous deadline, so a slow redraw delays
        // later ticks instead of making them pile up.
        env.waitUntil(env.now() + tick, [self] { self->onTick(self); });
    }

    void onTick(const std::shared_ptr<SoakLoop>& self) {
        // Comes before the readings, so the row includes what the redraw cost.
        if (settings.panelOpen && env.redraw) env.redraw();
        const double elapsed = env.now() - start;
        const double since = env.now() - lastReport;
        // Reaching the duration forces a row even in mid-interval: 60 s with reports every 25 s
        // gives rows at about 26, 52 and 60 s.
        if (!(since >= settings.reportEvery || elapsed >= settings.duration)) return next(self);

        // Read again beside env.cpu(), so that CPU time and elapsed time cover nearly the same
        // span.
        const double sinceNow = env.now() - lastReport;
        const CPUTimes cpu = env.cpu();
        const SoakRow row{elapsed, env.footprint(), env.openFiles()};
        rows.push_back(row);
        // Percent of one core: 0.05 CPU seconds over 10 s is 0.5%, and several busy threads can
        // exceed 100%.
        const double own = (cpu.own - cpuAtLastReport.own) / sinceNow * 100;
        const double children = (cpu.children - cpuAtLastReport.children) / sinceNow * 100;
        for (const auto& line : soakRowLines(row, own, children, env.samples ? env.samples() : 0)) out() << line << "\n";
        out().flush();
        lastReport = env.now();
        cpuAtLastReport = cpu;
        if (elapsed >= settings.duration) return finish();
        next(self);
    }

    void finish() {
        // Sampling ends before the closing CPU reading, which is compared with the baseline and
        // not with the last row.
        if (env.stop) env.stop();
        const CPUTimes cpu = env.cpu();
        const double total = env.now() - start;
        const double average = (cpu.own - baseline.own + cpu.children - baseline.children) / total * 100;
        // `rows` is never empty here, as onTick adds a row before it calls finish().
        const auto verdict = soakVerdict(rows[warmUpRowIndex(rows.size())], rows.back(), average, settings.panelOpen);
        out() << verdict.summary << "\n";
        out() << (verdict.passes ? "Soak passed." : "Soak FAILED: memory, open files or CPU kept growing or ran high.")
              << "\n";
        out().flush();
        done(verdict.passes ? 0 : 1);
    }
};

}  // namespace

const char* const soakHeader = "  time   footprint   open files   CPU (self)   CPU (ps children)   samples";

// Seconds are cut, not rounded: 59.9 prints as 59, where "%.0f" alone would print 60.
std::string soakFirstLine(long pid, double seconds, bool panelOpen) {
    // Adding 0 turns the -0 of a small negative duration into 0.
    return cFormat("Soak: pid %ld, %.0f s, ", pid, std::trunc(seconds) + 0.0) +
           (panelOpen ? "panel open and redrawn (sampling every 2 s)" : "panel closed (sampling every 5 s)");
}

std::vector<std::string> soakRowLines(const SoakRow& row, double cpuSelf, double cpuChildren, std::size_t samples) {
    // The "?" is padded to the width of the number, so the columns stay aligned.
    const std::string footprint = row.footprint ? cFormat("%6.1f", *row.footprint) : cFormat("%6s", "?");
    const std::string files = row.openFiles ? cFormat("%10d", *row.openFiles) : cFormat("%10s", "?");
    std::vector<std::string> lines{cFormat("  %4.0fs   %s MB   %s   %9.2f%%   %16.2f%%   %7zu", row.elapsed,
                                          footprint.c_str(), files.c_str(), cpuSelf, cpuChildren, samples)};
    if (!row.footprint) lines.push_back("     footprint could not be read");
    if (!row.openFiles) lines.push_back("     open files could not be counted");
    return lines;
}

// With three rows or more, the first is left out as warm-up. A single row is compared with itself,
// so its growth is 0 if it could be read.
std::size_t warmUpRowIndex(std::size_t rowCount) { return rowCount >= 3 ? 1 : 0; }

SoakVerdict soakVerdict(const SoakRow& warmUp, const SoakRow& end, double averageCPU, bool panelOpen) {
    const auto memoryGrowth = difference(end.footprint, warmUp.footprint);
    const auto fileGrowth = difference(asDouble(end.openFiles), asDouble(warmUp.openFiles));
    SoakVerdict verdict;
    verdict.summary = "Memory after warm-up " + formatFigure(warmUp.footprint) + " MB \u2192 " +
                      formatFigure(end.footprint) + " MB at end (" + formatFigure(memoryGrowth, "%+.1f") +
                      " MB); open files " + formatFigure(asDouble(warmUp.openFiles), "%.0f") + " \u2192 " +
                      formatFigure(asDouble(end.openFiles), "%.0f") +
                      cFormat("; average CPU incl. ps %.2f%%", averageCPU);
    // Unreadable figures fail. Memory from 80 to 89 MB passes and to 90 fails; open files from 20
    // to 24 pass and to 25 fail.
    verdict.passes = memoryGrowth && *memoryGrowth < 10 && fileGrowth && *fileGrowth <= 4 &&
                     averageCPU < (panelOpen ? 5 : 1);
    return verdict;
}

void useContinuousClock(SoakEnvironment& environment) {
    environment.now = dispatch::continuousSeconds;
    environment.waitUntil = [](double deadline, std::function<void()> fire) {
        const double now = dispatch::continuousSeconds();
        // A deadline already past fires as soon as possible.
        const double wait = std::max(0.0, deadline - now);
        if (dispatch::fireOnContinuousClock(now, wait, fire)) return;
        // No timer on the continuous clock: one on the uptime clock.
        QTimer::singleShot(static_cast<int>(std::ceil(wait * 1000)), Qt::PreciseTimer, std::move(fire));
    };
}

// The environment must supply `out`, `now`, `waitUntil`, `cpu`, `footprint` and `openFiles`, which
// are used unchecked; `redraw`, `samples` and `stop` may be empty.
void runSoakTicks(SoakEnvironment environment, SoakSettings settings, std::function<void(int)> done) {
    auto loop = std::make_shared<SoakLoop>();
    loop->env = std::move(environment);
    loop->settings = settings;
    loop->done = std::move(done);
    loop->out() << soakFirstLine(long(::getpid()), settings.duration, settings.panelOpen) << "\n"
                << soakHeader << "\n";
    // The first row can be a whole report interval away, so the header is pushed out now.
    loop->out().flush();
    loop->start = loop->env.now();
    loop->baseline = loop->env.cpu();
    loop->lastReport = loop->env.now();
    loop->cpuAtLastReport = loop->baseline;
    // The scheduled tick takes its own reference, so the loop survives the return from this
    // function.
    loop->next(loop);
}

}  // namespace calvane

// Runs the built application's --soak against the virtual Mac, with the panel open and with
// it closed (side by side: each judges only its own process). The CPU limits measure the
// machine, so a pass is not required: the exit status must agree with the printed figures.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

#if defined(CALVANE_APP_BUNDLE) && defined(CALVANE_VIRTUAL_MAC_PROGRAM)

namespace calvane {
namespace {

// Runs the application's soak mode in child processes, reads the printed table and summary back
// into numbers, and works out the verdict again from them. The open and closed runs share one
// virtual Mac and overlap in time; each output goes through the parser before the checks compare
// its verdict and exit status with the recomputed ones. A row keeps the time, footprint, open
// files and samples, while the two CPU columns are matched but dropped. Refused durations are
// tested separately, without a virtual Mac.
struct SoakRow {
    double elapsed = 0, footprint = 0;
    int openFiles = 0;
    long samples = 0;
};

// The matches in `summary` are iterators into `summaryLine`, so that string must stay unchanged
// for as long as they are read.
struct SoakReport {
    std::vector<std::string> lines;
    std::vector<SoakRow> rows;
    std::smatch summary;
    std::string summaryLine;
};

SoakReport parse(const std::string& out) {
    SoakReport report;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) report.lines.push_back(line);
    // For example, "  4s  52.3 MB  31  0.42%  0.10%  2" becomes elapsed 4, footprint 52.3, 31 open
    // files and 2 samples, from groups 1, 2, 3 and 6.
    static const std::regex row(R"(  +(\d+)s +(\d+\.\d) MB +(\d+) +(\d+\.\d\d)% +(\d+\.\d\d)% +(\d+))");
    static const std::regex summary(
        "Memory after warm-up (\\d+\\.\\d) MB \u2192 (\\d+\\.\\d) MB at end \\(([+-]\\d+\\.\\d) MB\\); "
        "open files (\\d+) \u2192 (\\d+); average CPU incl\\. ps (\\d+\\.\\d\\d)%");
    for (const auto& line : report.lines) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            report.rows.push_back({std::stod(m[1]), std::stod(m[2]), std::stoi(m[3]), std::stol(m[6])});
        else if (std::regex_match(line, m, summary))
            report.summaryLine = line;
    }
    // Matched again on the report's own string, since `summary` must not refer to the loop's text.
    // Without a summary line the string is empty, the match fails and `summary` stays empty, which
    // expectSoak() checks before reading it.
    std::regex_match(report.summaryLine, report.summary, summary);
    return report;
}

test::AppRun soak(const std::string& socket, const std::string& arguments) {
    // AddressSanitizer's quarantine would keep freed memory and count as growth, so it is set to 0
    // after the caller's own options: "a=1" becomes "a=1:quarantine_size_mb=0".
    return test::runCommand("cd /tmp && env -u QT_QPA_PLATFORM CALVANE_SMC_SOCKET='" + socket +
                            "' OMP_THREAD_LIMIT=1 ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" '"
                            CALVANE_APP_BUNDLE "/Contents/MacOS/Calvane' --soak " + arguments + " 2>&1");
}

void expectSoak(const test::AppRun& run, const std::string& seconds, bool panelOpen) {
    const SoakReport report = parse(run.out);
    ASSERT_GE(report.lines.size(), 2u) << run.out;
    EXPECT_TRUE(std::regex_match(report.lines[0], std::regex("Soak: pid \\d+, " + seconds + " s, " +
                                                             (panelOpen ? "panel open and redrawn \\(sampling every 2 s\\)"
                                                                        : "panel closed \\(sampling every 5 s\\)"))))
        << report.lines[0];
    EXPECT_EQ(report.lines[1], "  time   footprint   open files   CPU (self)   CPU (ps children)   samples");
    // Both runs are long enough for four reports: 16 s at every 4 s, and 20 s at every 5 s.
    ASSERT_GE(report.rows.size(), 4u) << run.out;
    for (const auto& row : report.rows) {
        EXPECT_GT(row.footprint, 0) << run.out;
        EXPECT_GT(row.openFiles, 0) << run.out;
        if (!panelOpen) {
            EXPECT_EQ(row.samples, 0) << run.out;  // a closed panel is not republished
        }
    }
    if (panelOpen) {
        EXPECT_GT(report.rows.back().samples, report.rows.front().samples) << run.out;
    }

    ASSERT_FALSE(report.summary.empty()) << run.out;
    const double growth = std::stod(report.summary[3]);
    const int files = std::stoi(report.summary[5]) - std::stoi(report.summary[4]);
    const double cpu = std::stod(report.summary[6]);
    // With growth +3.2 MB, files 31 to 33 and CPU 1.2%, an open panel passes, since 1.2 is under
    // 5, but a closed one fails its limit of 1. These limits must match the application's, or the
    // verdicts disagree near them.
    const bool passes = growth < 10 && files <= 4 && cpu < (panelOpen ? 5 : 1);
    EXPECT_EQ(report.lines.back(),
              passes ? "Soak passed." : "Soak FAILED: memory, open files or CPU kept growing or ran high.")
        << run.out;
    EXPECT_EQ(run.status, passes ? 0 : 1) << run.out;
}

TEST(SoakMode, PanelOpenAndClosedAgainstTheVirtualMac) {
    testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test");
    ASSERT_GT(mac.pid, 0);
    // Started asynchronously, the two runs take about 20 s together instead of 36 s.
    auto open = std::async(std::launch::async, [&] { return soak(mac.socket, "16 --report-every 4"); });
    auto closed = std::async(std::launch::async, [&] { return soak(mac.socket, "20 --report-every 5 --panel closed"); });
    expectSoak(open.get(), "16", true);
    expectSoak(closed.get(), "20", false);
}

TEST(SoakMode, ADurationThatIsNotFiniteIsRefused) {
    // 1e10 is finite but above the limit; the other two are not finite. All three get the same
    // message.
    for (const char* duration : {"inf", "1e10", "nan"}) {
        const auto run = test::runCommand("'" CALVANE_APP_BUNDLE "/Contents/MacOS/Calvane' --soak " +
                                          std::string(duration) + " 2>&1");
        EXPECT_EQ(run.out, "Soak: the duration must be a finite number of seconds up to 1e9.\n") << duration;
        EXPECT_EQ(run.status, 1) << duration;
    }
    // The dump is bound the same way.
    const auto dump = test::runCommand("'" CALVANE_APP_BUNDLE "/Contents/MacOS/Calvane' --dump --seconds 1e300 2>&1");
    EXPECT_EQ(dump.out, "Dump: the duration must be a finite number of seconds up to 1e9.\n");
    EXPECT_EQ(dump.status, 1);
}

}  // namespace
}  // namespace calvane

#endif

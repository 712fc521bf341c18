/*
 * Checks the text and exit status of the helper's hardware probe. Two tests run the real program
 * with --probe as a child process, once as the current user and once as an ordinary one, and
 * compare its captured output. The others stay in this process: they fill a KeyTableSMC, then call
 * the probe with made-up system facts, or call its formatting helpers directly. The key table has
 * to exist before the probe or a connection opens, and each test builds its own, so nothing
 * carries over between them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "CalvaneHelper/Probe.hpp"
#include "CalvaneHelper/tests/KeyTableSMC.hpp"
#include "CalvaneHelper/tests/RunProgram.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;
using test::addFan;
using test::KeyTableSMC;
using test::runProgram;

namespace {

// Used as both group and user id by runProgram. Taking it on needs root: otherwise the child exits
// with 125 and the status checks fail.
constexpr uid_t nobody = 65534;

// Sets no processor name, which is why the model line in the tests below ends in "(?)".
SystemFacts facts(const std::string& model) {
    SystemFacts f;
    f.sysctl["hw.model"] = model;
    f.sysctl["hw.optional.arm64"] = int32_t{1};
    return f;
}

std::string probed(const SystemFacts& f, int* status = nullptr) {
    std::ostringstream out;
    const int s = probe(out, f);
    if (status) *status = s;
    return out.str();
}

}  // namespace

TEST(Probe, ReportsEveryVirtualMacProfileExactly) {
    struct Case {
        std::string profile;
        std::string before;  // up to the temperature line
        std::string after;   // after it
        bool noSensors;
    };
    const Case cases[] = {
        {"laptop",
         "Model: Mac14,9 (Apple M2 Pro)\nFans: 2\n"
         "  Fan 0: F0Md=0 (ui8, writable), F0Tg=0 (flt, writable), actual 0 rpm, range 1200\u20135779 rpm, plausible\n"
         "  Fan 1: F1Md=0 (ui8, writable), F1Tg=0 (flt, writable), actual 0 rpm, range 1200\u20135779 rpm, plausible\n"
         "Ftst unlock: present (0)\nScheme: F%dMd with Ftst unlock (M1\u2013M4)\n",
         "Support: supported\n", false},
        {"laptop-m5",
         "Model: Mac17,2 (Apple M5 Pro)\nFans: 2\n"
         "  Fan 0: F0md=0 (ui8, writable), F0Tg=0 (flt, writable), actual 0 rpm, range 1300\u20136000 rpm, plausible\n"
         "  Fan 1: F1md=0 (ui8, writable), F1Tg=0 (flt, writable), actual 0 rpm, range 1300\u20136000 rpm, plausible\n"
         "Ftst unlock: not present\nScheme: direct (lowercase F%dmd, M5 generation)\n",
         "Support: supported\n", false},
        {"desktop",
         "Model: Mac14,12 (Apple M2 Pro)\nFans: 1\n"
         "  Fan 0: F0Md=0 (ui8, writable), F0Tg=1000 (flt, writable), actual 1000 rpm, range 1000\u20134900 rpm, "
         "plausible\n"
         "Ftst unlock: present (0)\nScheme: F%dMd with Ftst unlock (M1\u2013M4)\n",
         "Support: supported\n", false},
        {"fanless", "Model: Mac14,2 (Apple M2)\nFans: 0\nFtst unlock: not present\nScheme: none\n",
         "Support: supported\n", false},
        {"intel",
         "Model: MacBookPro16,1 (Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz)\nFans: 2\n"
         "  Fan 0: F0Md=0 (ui8, writable), F0Tg=1200 (fpe2, writable), actual 1200 rpm, range 1200\u20135500 rpm, "
         "plausible\n"
         "  Fan 1: F1Md=0 (ui8, writable), F1Tg=1200 (fpe2, writable), actual 1200 rpm, range 1200\u20135900 rpm, "
         "plausible\n"
         "Ftst unlock: not present\nScheme: F%dMd direct\n",
         "Support: unsupported: Fan control needs a Mac with Apple silicon.\n", true},
    };
    // An ASSERT that fails in this loop ends the whole test, so later profiles are then not tried.
    for (const auto& c : cases) {
        calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, c.profile, {"--load", "0"});
        ASSERT_GT(mac.pid, 0);
        // As root and as an ordinary user: the probe only reads.
        for (const auto user : {std::optional<uid_t>(), std::optional<uid_t>(nobody)}) {
            // The socket goes only into the child's environment, so this process's own is
            // unchanged. A status of 127 would mean the program could not be started.
            const auto result =
                runProgram({CALVANE_HELPER_PROGRAM, "--probe"}, {"CALVANE_SMC_SOCKET=" + mac.socket}, user);
            EXPECT_EQ(result.status, 0) << c.profile;
            EXPECT_EQ(result.err, "");
            const auto& out = result.out;
            // Both ends must match before the slice below is taken: its length is unsigned and
            // would wrap round for output shorter than the two parts together.
            ASSERT_TRUE(out.starts_with(c.before)) << out;
            ASSERT_TRUE(out.ends_with(c.after)) << out;
            const std::string temperature =
                out.substr(c.before.size(), out.size() - c.before.size() - c.after.size());
            // The reading is matched by shape, not by value. The match covers the whole slice, so
            // an extra line between the two fixed parts fails too.
            const std::regex expected(c.noSensors
                                          ? "Chip temperature: unreadable from 0 sensors; thermal limit 95\u00b0C\n"
                                          : "Chip temperature: [0-9]+\\.[0-9]\u00b0C from 11 sensors; thermal limit "
                                            "95\u00b0C\n");
            EXPECT_TRUE(std::regex_match(temperature, expected)) << temperature;
        }
    }
}

TEST(Probe, WithoutAnSMCPrintsTheModelLineAndFails) {
    for (const auto user : {std::optional<uid_t>(), std::optional<uid_t>(nobody)}) {
        const auto result = runProgram({CALVANE_HELPER_PROGRAM, "--probe"},
                                       {"CALVANE_SMC_SOCKET=/nonexistent/calvane/smc.sock"}, user);
        EXPECT_EQ(result.status, 1);
        // The model line describes whatever machine runs the test, so both of its fields are left
        // open.
        EXPECT_TRUE(std::regex_match(result.out, std::regex("Model: [^\n]* \\([^\n]*\\)\nSMC: can't open AppleSMC\n")))
            << result.out;
        EXPECT_EQ(result.err, "");
    }
}

TEST(Probe, CountsAndRangesBeyondAWholeNumberPrintClamped) {
    KeyTableSMC smc;
    smc.set("FNum", 1e30, "flt ");
    // 1e30 fits a "flt " key but no 64-bit integer, and converting it unclamped would be
    // undefined. The minimum lands on the largest such integer and the maximum on the smallest.
    addFan(smc, 0, 1e30, -1e30, 1500);
    const auto out = probed(facts("Mac99,1"));
    EXPECT_NE(out.find("Fans: 9223372036854775807\n"), std::string::npos) << out;
    EXPECT_NE(out.find("range 9223372036854775807\u2013-9223372036854775808 rpm, IMPLAUSIBLE\n"), std::string::npos)
        << out;
}

TEST(Probe, ShowsMissingAndUnreadableKeysAndAtMostEightFans) {
    KeyTableSMC smc;
    smc.set("FNum", 10, "ui8 ");
    for (int i = 0; i < 10; ++i) addFan(smc, i, 1200, 5000, 1500);
    // These three replace keys addFan made: a speed too high to be shown, a minimum that is too
    // low, and a key whose information is served while its reads fail, so type and access still
    // print beside a "?".
    smc.set("F1Ac", 25000, "flt ", false);
    smc.set("F2Mn", 250);
    smc.setKey("F3Tg", {"flt ", 4, SMCKeyAttributes::readable, {0, 0, 0, 0}, false});
    int status = -1;
    const auto out = probed(facts("Mac99,1"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Fans: 10\n"), std::string::npos);
    std::size_t fanLines = 0;
    // Searching on from one past the last match keeps a line from being counted twice. The leading
    // spaces keep "Fans:" out.
    for (std::size_t at = out.find("  Fan "); at != std::string::npos; at = out.find("  Fan ", at + 1)) ++fanLines;
    EXPECT_EQ(fanLines, 8u);
    EXPECT_NE(out.find("  Fan 1: F1Md=0 (ui8, writable), F1Tg=0 (flt, writable), actual ?, range"), std::string::npos);
    EXPECT_NE(out.find("range 250\u20135000 rpm, IMPLAUSIBLE\n"), std::string::npos);
    EXPECT_NE(out.find("F3Tg=? (flt, read-only)"), std::string::npos) << out;
    EXPECT_NE(out.find("Chip temperature: unreadable from 0 sensors; thermal limit 95\u00b0C\n"), std::string::npos);
    EXPECT_NE(out.find("Model: Mac99,1 (?)\n"), std::string::npos);

    const auto connection = SMCConnection::open();
    // The table holds F9Md, so this also shows that key names are case-sensitive.
    EXPECT_EQ(describeKey("F9md", *connection), "F9md missing");
}

TEST(Probe, LowerCaseModeKeysAreTheDirectSchemeEvenWithAnUnlockKey) {
    KeyTableSMC smc;
    smc.set("FNum", 1, "ui8 ");
    addFan(smc, 0, 1200, 5000, 1500, "md");
    // The unlock key is present and set, yet the lowercase mode key alone decides the scheme.
    smc.set("Ftst", 1, "ui8 ");
    const auto out = probed(facts("Mac99,1"));
    EXPECT_NE(out.find("Ftst unlock: present (1)\nScheme: direct (lowercase F%dmd, M5 generation)\n"), std::string::npos)
        << out;
}

TEST(Probe, RangesArePlausibleByThePolicysBounds) {
    struct Case {
        double minimum, maximum;
        std::string expected;
    };
    // The first pair brackets the smallest span: 99 rpm fails, 100 passes. 250 to 5000 fails on
    // its minimum despite a wide span. The last case shows fractions cut off, not rounded: 5779.6
    // prints as 5779.
    const Case cases[] = {
        {1000, 1099, "1000\u20131099 rpm, IMPLAUSIBLE"}, {1000, 1100, "1000\u20131100 rpm, plausible"},
        {250, 5000, "250\u20135000 rpm, IMPLAUSIBLE"},   {0, 0, "0\u20130 rpm, IMPLAUSIBLE"},
        {1200.9, 5779.6, "1200\u20135779 rpm, plausible"},
    };
    for (const auto& c : cases) EXPECT_EQ(describeRange({0, c.minimum, c.maximum}), c.expected);
}

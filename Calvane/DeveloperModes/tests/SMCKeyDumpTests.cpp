/*
 * Runs the SMC key dump against keys held in memory and checks its text, its exit status and that
 * the text can be read back. The dump takes a key source, a machine description and a date, and
 * writes a commented header, the chosen keys and a closing count. Parsing that text gives a second
 * key source, and a sensor reader on each source must report the same fans and temperatures.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "Calvane/DeveloperModes/SMCKeyDump.hpp"
#include "CalvaneCore/SMCDump.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
#include "CalvaneCore/tests/SMCTestSupport.hpp"

using namespace calvane;
using calvane::testing::flt;
using calvane::testing::MemoryKeySource;
using calvane::testing::ui8;

TEST(SMCKeyDump, WritesFanTemperatureAndPowerKeysBetweenHeaderAndCount) {
    auto smc = std::make_shared<MemoryKeySource>(MemoryKeySource{{"#KEY", SMCValue{"ui32", {0, 0, 0, 9}}},
                                                                 {"FNum", ui8(1)},
                                                                 {"F0Ac", flt(1500)},
                                                                 {"Tp01", flt(48.5)},
                                                                 {"fake", flt(1)},
                                                                 {"PSTR", flt(7.25)},
                                                                 {"BNum", ui8(1)},
                                                                 {"Tbad", SMCValue{"zzzz", {1, 2}}}});
    // A listed key whose value cannot be read is neither printed nor counted.
    const uint32_t gone = SMCDecoding::fourCharCode("TGon");
    // Wraps the in-memory source and lists one key more than it holds. Asking for that key's value
    // goes through to the inner source, which has none, so the dump meets a key that is listed but
    // unreadable.
    struct Listing : SMCKeySource {
        std::shared_ptr<SMCKeySource> inner;
        uint32_t extra;
        std::optional<SMCValue> value(uint32_t of) override { return inner->value(of); }
        std::vector<uint32_t> allKeys() override {
            auto keys = inner->allKeys();
            keys.push_back(extra);
            return keys;
        }
    };
    auto listing = std::make_shared<Listing>();
    listing->inner = smc;
    listing->extra = gone;

    std::ostringstream out;
    // 2026-12-16T00:05:00Z: just after midnight UTC, the date is already the new day.
    const Date now = *parseISO8601("2026-12-16T00:05:00Z");
    EXPECT_EQ(dumpSMCKeys(out, listing, "MacBookPro18,3, Apple M1 Pro, macOS 15.1.0", now), 0);
    const std::string text = out.str();
    // The header ends at the first blank line; the + 2 keeps both line breaks in the comparison.
    EXPECT_EQ(text.substr(0, text.find("\n\n") + 2),
              "# MacBookPro18,3, Apple M1 Pro, macOS 15.1.0\n# Recorded with Calvane --smc-keys on 2026-12-16.\n\n");
    EXPECT_EQ(text.find("#KEY ["), std::string::npos);
    EXPECT_EQ(text.find("fake"), std::string::npos);
    EXPECT_EQ(text.find("BNum"), std::string::npos);
    EXPECT_EQ(text.find("TGon"), std::string::npos);
    EXPECT_NE(text.find("Tbad"), std::string::npos);  // readable, though its type is unknown
    // FNum, F0Ac, Tp01, PSTR and Tbad make the 5. The count covers printed keys, not the 9 that
    // are listed.
    EXPECT_TRUE(text.ends_with("\n# 5 keys\n"));

    // The output replays as a key source giving the same readings.
    const auto replay = SMCDump::Source::fromText(text);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SMCDump::Source>>(replay));
    // Both readers get the same platform and fan rest setting, so a difference in their readings
    // can come only from the dumped text.
    SMCSensorReader live(smc, HardwarePlatform::appleSilicon, FanRest::stops);
    SMCSensorReader recorded(std::get<std::shared_ptr<SMCDump::Source>>(replay), HardwarePlatform::appleSilicon,
                             FanRest::stops);
    EXPECT_EQ(recorded.fans(), live.fans());
    EXPECT_EQ(recorded.temperatures(), live.temperatures());
}

TEST(SMCKeyDump, NoSMCOrNoKeys) {
    std::ostringstream none;
    // Without a source the message stands alone: no header and no count.
    EXPECT_EQ(dumpSMCKeys(none, nullptr, "x", Date{0}), 1);
    EXPECT_EQ(none.str(), "# Couldn't open the SMC.\n");

    std::ostringstream empty;
    // A source with no keys still gets its header and a zero count, but the status is 1 as for a
    // failure. Date{0} prints as 2001-01-01, the epoch these dates count from.
    EXPECT_EQ(dumpSMCKeys(empty, std::make_shared<MemoryKeySource>(), "x", Date{0}), 1);
    EXPECT_EQ(empty.str(), "# x\n# Recorded with Calvane --smc-keys on 2001-01-01.\n\n# 0 keys\n");
}

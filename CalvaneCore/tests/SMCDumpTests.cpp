/*
 * Checks the text form of an SMC key dump in both directions, then feeds dumps to a sensor reader.
 * The helpers unwrap the parser's either-or result, so a test gets the entries, the error or a key
 * source. Two recorded machines serve twice: first as text that must be written back line for
 * line, later as key sources from which a reader works out fans, temperatures and power. The
 * expected readings therefore depend on the bytes and key order in the dumps as well as on the
 * code.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <random>
#include <string>

#include "CalvaneCore/SMCDump.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
#include "SMCTestSupport.hpp"

using namespace calvane;
using namespace calvane::testing;
using SMCDump::Entry;
using SMCDump::ParseError;

namespace {

// A MacBook Pro with Apple silicon and two fans, as the key dump recorded it.
const std::string appleSiliconDump = R"(# Calvane SMC keys
# platform: Apple silicon
FNum [ui8 ] 02                  # 2
F0Ac [flt ] 00 70 e6 44         # 1843.5
F0Mn [flt ] 00 00 96 44         # 1200
F0Mx [flt ] 00 98 b4 45         # 5779
F0Tg [flt ] 00 40 e7 44         # 1850
F0md [ui8 ] 00                  # 0
F1Ac [flt ] 00 c0 ee 44         # 1910
F1Mn [flt ] 00 00 96 44         # 1200
F1Mx [flt ] 00 08 c3 45         # 6241
F1Tg [flt ] 00 80 ed 44         # 1900
F1md [ui8 ] 00                  # 0
Ftst [ui8 ] 00                  # 0
PSTR [flt ] 00 00 92 41         # 18.25
PCPT [flt ] 00 00 f0 40         # 7.5
Tp01 [flt ] 00 00 53 42         # 52.75
Tp05 [flt ] 00 00 76 42         # 61.5
Te05 [flt ] 00 00 41 42         # 48.25
Tp0T [flt ] 00 00 80 bf         # -1
Tg05 [flt ] 00 00 32 42         # 44.5
Tg0D [flt ] 00 00 3c 42         # 47
TB0T [flt ] 00 00 04 42         # 33
TW0P [flt ] 00 00 18 42         # 38
RPlt [ch8*] 6a 33 31 34 73 00 00 00# ?
)";

// An Intel MacBook Pro with one fan.
const std::string intelDump = R"(# Calvane SMC keys
# platform: Intel
FNum [ui8 ] 01                  # 1
F0Ac [fpe2] 21 c0               # 2160
F0Mn [fpe2] 21 c0               # 2160
F0Mx [fpe2] 60 30               # 6156
F0Tg [fpe2] 21 c0               # 2160
F0Md [ui8 ] 00                  # 0
PSTR [sp96] 05 60               # 21.5
PCPC [sp96] 02 50               # 9.25
PCPG [sp96] 00 60               # 1.5
PG0R [sp96] 00 30               # 0.75
TC0P [sp78] 3a 80               # 58.5
TC0D [sp78] 42 40               # 66.25
TC1C [sp78] 3f 00               # 63
TCXC [sp78] 40 80               # 64.5
TCGC [sp78] 37 00               # 55
TG0P [sp78] 39 c0               # 57.75
TH0P [sp78] 29 00               # 41
TC0X [sp78] 63 00               # 99
TM0P [sp78] 2f 00               # 47
)";

// A parse error is recorded as a failure and gives an empty list, so the calling test runs on and
// its own comparison may fail as well.
std::vector<Entry> entries(std::string_view text) {
    auto parsed = SMCDump::parse(text);
    if (auto* error = std::get_if<ParseError>(&parsed)) {
        ADD_FAILURE() << "line " << error->line << ": " << error->text;
        return {};
    }
    return std::get<std::vector<Entry>>(parsed);
}

std::optional<ParseError> error(std::string_view text) {
    auto parsed = SMCDump::parse(text);
    if (auto* e = std::get_if<ParseError>(&parsed)) return *e;
    return std::nullopt;
}

// Returns null after recording the failure, so callers need an ASSERT_TRUE before they use the
// result.
std::shared_ptr<SMCDump::Source> source(std::string_view text) {
    auto made = SMCDump::Source::fromText(text);
    if (auto* e = std::get_if<ParseError>(&made)) {
        ADD_FAILURE() << "line " << e->line << ": " << e->text;
        return nullptr;
    }
    return std::get<std::shared_ptr<SMCDump::Source>>(made);
}

// Searching resumes after the inserted text. Turning LF into CR LF would otherwise find the LF
// just written and loop forever. The text searched for must not be empty, since that matches
// everywhere.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(SMCDump, WritesOneLinePerKey) {
    struct Case {
        const char* key;
        SMCValue value;
        std::string expected;
    };
    // The bytes are padded to 20 columns before the #: 1f 40 takes 5, so 15 spaces follow. Seven
    // bytes take exactly 20 and eight take 23, which leaves no space before the #. The type sets
    // the decoding: fpe2 0x1F40 is 8000 / 4 = 2000, sp78 0x2D80 is 11648 / 256 = 45.5, and flt
    // bytes are stored lowest first. Numbers keep six significant digits, so 1234567 shows as
    // 1.23457e+06, and a value that does not decode shows ?.
    const Case cases[] = {
        {"F0Ac", {"fpe2", {0x1F, 0x40}}, "F0Ac [fpe2] 1f 40" + std::string(15, ' ') + "# 2000"},
        {"F0Ac", {"fpe2", {}}, "F0Ac [fpe2] " + std::string(20, ' ') + "# ?"},
        {"RPlt", {"ch8*", {0x6a, 0x33, 0x31, 0x34, 0x73, 0x00, 0x00}}, "RPlt [ch8*] 6a 33 31 34 73 00 00# ?"},
        {"RPlt", {"ch8*", {0x6a, 0x33, 0x31, 0x34, 0x73, 0x00, 0x00, 0x00}}, "RPlt [ch8*] 6a 33 31 34 73 00 00 00# ?"},
        {"TC0P", {"sp78", {0x2D, 0x80}}, "TC0P [sp78] 2d 80" + std::string(15, ' ') + "# 45.5"},
        {"TALP", {"ui32", {0x00, 0x12, 0xD6, 0x87}}, "TALP [ui32] 00 12 d6 87" + std::string(9, ' ') + "# 1.23457e+06"},
        {"TALP", {"flt ", {0xAC, 0xC5, 0x27, 0x37}}, "TALP [flt ] ac c5 27 37" + std::string(9, ' ') + "# 1e-05"},
        {"T\xC3\xA9st", {"ui8 ", {0x01}}, "T\xC3\xA9st [ui8 ] 01" + std::string(18, ' ') + "# 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(SMCDump::line(c.key, c.value), c.expected);
}

TEST(SMCDump, NumbersIgnoreTheProcessLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer its pointer
    // refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_ALL, name)) {
            switched = true;
            break;
        }
    const std::string written = SMCDump::line("TC0P", {"sp78", {0x2D, 0x80}});
    // Put back before the skip and the check, so that neither way out leaves the changed locale to
    // later tests in the process.
    std::setlocale(LC_ALL, saved.c_str());
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_TRUE(written.ends_with("# 45.5")) << written;
}

TEST(SMCDump, RecordedDumpsReadBackLineForLine) {
    for (const std::string* dump : {&appleSiliconDump, &intelDump}) {
        std::vector<std::string> keyLines;
        std::size_t start = 0;
        // Text after the last newline is not collected, so a dump has to end with one for the
        // counts to agree.
        for (std::size_t end; (end = dump->find('\n', start)) != std::string::npos; start = end + 1)
            if ((*dump)[start] != '#') keyLines.push_back(dump->substr(start, end - start));
        const auto parsed = entries(*dump);
        ASSERT_EQ(parsed.size(), keyLines.size());
        for (std::size_t i = 0; i < parsed.size(); ++i)
            EXPECT_EQ(SMCDump::line(parsed[i].first, parsed[i].second), keyLines[i]);
        // Text with CR LF line ends reads the same.
        EXPECT_EQ(entries(replaceAll(*dump, "\n", "\r\n")), parsed);
    }
}

TEST(SMCDump, ParsesKeysTypesAndBytes) {
    EXPECT_TRUE(entries("").empty());
    EXPECT_TRUE(entries("# header\n\n   \t\n#F0Ac [fpe2] 1f 40\n").empty());
    EXPECT_EQ(entries("  F0Ac [fpe2] 1F 40\t# 2000  \n"), (std::vector<Entry>{{"F0Ac", {"fpe2", {0x1F, 0x40}}}}));
    EXPECT_EQ(entries("F0Ac [fpe2]   1f    40"), (std::vector<Entry>{{"F0Ac", {"fpe2", {0x1F, 0x40}}}}));
    EXPECT_EQ(entries("FNum [ui8 ]"), (std::vector<Entry>{{"FNum", {"ui8 ", {}}}}));
    // Key and type are taken by position, four characters each, so a space inside the key and a ]
    // inside the type belong to them.
    EXPECT_EQ(entries("F0 c [a]b ] 01"), (std::vector<Entry>{{"F0 c", {"a]b ", {0x01}}}}));
    // A repeated key keeps its last value and takes the place of its last occurrence.
    EXPECT_EQ(entries("F0Ac [fpe2] 1f 40\nF1Ac [fpe2] 00 04\nF0Ac [fpe2] 00 08\n"),
              (std::vector<Entry>{{"F1Ac", {"fpe2", {0x00, 0x04}}}, {"F0Ac", {"fpe2", {0x00, 0x08}}}}));
    // A CR alone is no line end.
    EXPECT_EQ(entries("F0Ac [fpe2] 1f 40 # a\rF1Ac [fpe2] 00 04"), (std::vector<Entry>{{"F0Ac", {"fpe2", {0x1F, 0x40}}}}));
}

TEST(SMCDump, MalformedLinesReportTheirNumberAndText) {
    struct Case {
        std::string text;
        std::size_t line;
        std::string raw;
    };
    // Line numbers start at 1 and count comments and blank lines, hence 3 for the first case. The
    // text comes back whole, with indent and comment, less the CR of a CR LF end; a final CR with
    // no LF stays and spoils the line. Bytes need exactly two hex digits with spaces between them:
    // a tab or a sign, as in +f, is refused.
    const Case cases[] = {
        {"# head\n\nF0Ac [fpe2\n", 3, "F0Ac [fpe2"},
        {"F0Ac (fpe2] 1f 40", 1, "F0Ac (fpe2] 1f 40"},
        {"F0Ac  [fpe2] 1f", 1, "F0Ac  [fpe2] 1f"},
        {"#\nF0Ac [fpe2] 1 40\n", 2, "F0Ac [fpe2] 1 40"},
        {"F0Ac [fpe2] 1f4 0", 1, "F0Ac [fpe2] 1f4 0"},
        {"F0Ac [fpe2] zz 40", 1, "F0Ac [fpe2] zz 40"},
        {"F0Ac [fpe2] 1f\t40", 1, "F0Ac [fpe2] 1f\t40"},
        {"F0Ac [fpe2] +f", 1, "F0Ac [fpe2] +f"},
        {"FNum [ui8 ] 02\n  F0A [fpe2] 1f 40  # comment\n", 2, "  F0A [fpe2] 1f 40  # comment"},
        {"FNum [ui8 ] 02\r\nF0Ac [fpe2] 1\r\n", 2, "F0Ac [fpe2] 1"},
        {"F0Ac [fpe2] 1f 40\r", 1, "F0Ac [fpe2] 1f 40\r"},
        {"F0Ac [fpe2] \xFF", 1, "F0Ac [fpe2] \xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.text), (ParseError{ParseError::badLine, c.line, c.raw})) << c.text;
    // Only the first malformed line is reported, and no source is made.
    EXPECT_EQ(error("x\ny\n")->line, 1u);
    EXPECT_TRUE(std::holds_alternative<ParseError>(SMCDump::Source::fromText("FNum [ui8 ] 02\nbad\n")));
}

TEST(SMCDump, ArbitraryTextNeverBreaksTheParser) {
    const std::string alphabet = "F0Ac [fpe2]1f40 #\r\n\t\xFF\xC3\xA9[]zz";
    // The fixed seed gives the same 2000 texts on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 80, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        auto parsed = SMCDump::parse(text);
        if (auto* e = std::get_if<ParseError>(&parsed)) {
            EXPECT_GE(e->line, 1u);
        }
    }
}

TEST(SMCDumpSource, AnswersFromPairsOrText) {
    const uint32_t f0ac = SMCDecoding::fourCharCode("F0Ac");
    const uint32_t f1ac = SMCDecoding::fourCharCode("F1Ac");
    // Pairs are kept as given: the key list names F0Ac twice, while a lookup gives the last value.
    // Text goes through the parser first, which drops the earlier F0Ac, so the list further down
    // has it once.
    SMCDump::Source pairs({{"F0Ac", fpe2(1000)}, {"F1Ac", fpe2(1500)}, {"F0Ac", fpe2(2000)}});
    EXPECT_EQ(pairs.allKeys(), (std::vector<uint32_t>{f0ac, f1ac, f0ac}));
    EXPECT_EQ(pairs.value(f0ac), fpe2(2000));
    EXPECT_EQ(pairs.value(SMCDecoding::fourCharCode("F2Ac")), std::nullopt);

    const auto parsed = source("F0Ac [fpe2] 0f a0\nF1Ac [fpe2] 17 70\nF0Ac [fpe2] 1f 40\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->allKeys(), (std::vector<uint32_t>{f1ac, f0ac}));
    EXPECT_EQ(parsed->value(f0ac), fpe2(2000));
}

TEST(SMCDumpSource, AppleSiliconMacWithTwoFans) {
    auto dump = source(appleSiliconDump);
    ASSERT_TRUE(dump);
    auto counting = std::make_shared<CountingKeySource>(dump);
    SMCSensorReader reader(counting, HardwarePlatform::appleSilicon);
    EXPECT_EQ(reader.fans(), (std::vector<FanReading>{{0, 1843.5, 1200, 5779, 1850, false, std::nullopt},
                                                      {1, 1910, 1200, 6241, 1900, false, std::nullopt}}));
    // Each kind reports its hottest sensor: 61.5 from Tp05 and 47 from Tg0D. Tp0T reads -1, which
    // is below the plausible range, so it is not among the kept keys. Four samples cost one walk
    // over the key list.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reader.temperatures(), (TemperatureReading{61.5, 47}));
    EXPECT_EQ(counting->allKeysCalls, 1);
    EXPECT_EQ(reader.temperatureKeys(),
              (SMCSensorReader::TemperatureKeys{{"Tp01", "Tp05", "Te05"}, {"Tg05", "Tg0D"}}));
    // PCPT is in the dump, but for Apple silicon the reader takes just the system figure.
    EXPECT_EQ(reader.power(), (SMCPower{18.25, std::nullopt, std::nullopt}));
    EXPECT_EQ(reader.powerKeys(), std::vector<std::string>{"PSTR"});
}

TEST(SMCDumpSource, IntelMacWithOneFan) {
    auto dump = source(replaceAll(intelDump, "\n", "\r\n"));
    ASSERT_TRUE(dump);
    SMCSensorReader reader(dump, HardwarePlatform::intel);
    // 0x21C0 is 8640 / 4 = 2160, and this first sample already serves as the resting speed.
    EXPECT_EQ(reader.fans(), (std::vector<FanReading>{{0, 2160, 2160, 6156, 2160, true, 2160}}));
    // TC0X reads 99, yet the CPU figure is 66.25 from TC0D: that key is left out by its name, not
    // by its range.
    EXPECT_EQ(reader.temperatures(), (TemperatureReading{66.25, 57.75}));
    EXPECT_EQ(reader.temperatureKeys(),
              (SMCSensorReader::TemperatureKeys{{"TC0P", "TC0D", "TC1C", "TCXC"}, {"TCGC", "TG0P"}}));
    // GPU power is the sum of two keys: PCPG 1.5 + PG0R 0.75 = 2.25.
    EXPECT_EQ(reader.power(), (SMCPower{21.5, 9.25, 2.25}));
    EXPECT_EQ(reader.powerKeys(), (std::vector<std::string>{"PSTR", "PCPC", "PCPG", "PG0R"}));
    EXPECT_EQ(reader.fans()[0].restingRPM, 2160);
}

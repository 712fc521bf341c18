/*
 * Checks how raw SMC bytes become numbers and back, and how fan and temperature keys are named and
 * recognised. The value tests are tables of type, bytes and expected result, where an empty
 * optional means the input is refused. Names are packed four characters to a 32-bit code, which is
 * why the fan tests care about names that do not fit. Those tests hand the resolver a probe
 * function instead of hardware and check which keys it asks for, and in what order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CalvaneCore/SMCKeys.hpp"
#include "CalvaneCore/SMCValue.hpp"

using namespace calvane;
using Bytes = std::vector<uint8_t>;

// The first character lands in the highest byte: F, N, u, m are 0x46, 0x4E, 0x75, 0x6D. A short
// name is not padded, and a long one loses what follows its fourth character.
TEST(SMCDecoding, KeyCodesBothWays) {
    const uint32_t fnum = SMCDecoding::fourCharCode("FNum");
    EXPECT_EQ(fnum, 0x464E756Du);
    EXPECT_EQ(SMCDecoding::string(fnum), "FNum");
    EXPECT_EQ(SMCDecoding::fourCharCode(""), 0u);
    EXPECT_EQ(SMCDecoding::fourCharCode("ab"), 0x6162u);
    EXPECT_EQ(SMCDecoding::fourCharCode("F0AcXYZ"), SMCDecoding::fourCharCode("F0Ac"));
    EXPECT_EQ(SMCDecoding::fourCharCode("flt "), 0x666C7420u);
    // Zero bytes stay as NUL characters; invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(SMCDecoding::string(0x6162), std::string("\0\0ab", 4));
    EXPECT_EQ(SMCDecoding::string(0x41FF4243), "A\xEF\xBF\xBD" "BC");
}

TEST(SMCDecoding, DecodesEveryTypeOrNothing) {
    struct Case {
        const char* type;
        Bytes bytes;
        std::optional<double> expected;
    };
    // In the fp and sp types the last two characters are hex digits for the integer and fraction
    // bits: fpe2 has 14 and 2, so 0x1F40 is 8000 / 4 = 2000. They must add up to 16, or to 15 for
    // sp, whose top bit is the sign; sp88 and fp78 fail this. Integers are big-endian but flt is
    // little-endian: 00 00 80 3F is 1.0. Too few bytes, infinity and NaN give nothing.
    const Case cases[] = {
        {"fpe2", {0x1F, 0x40}, 2000},
        {"sp78", {0x2D, 0x80}, 45.5},
        {"sp78", {0xFF, 0x80}, -0.5},
        {"fpE2", {0x1F, 0x40}, std::nullopt},
        {"fp88", {0x01, 0x80}, 1.5},
        {"fp4c", {0x10, 0x00}, 1},
        {"fp2e", {0x40, 0x00}, 1},
        {"sp5a", {0x04, 0x00}, 1},
        {"sp1e", {0x40, 0x00}, 1},
        {"spf0", {0xFF, 0xFE}, -2},
        {"sp88", {0x01, 0x00}, std::nullopt},
        {"fp78", {0x01, 0x00}, std::nullopt},
        {"Sp78", {0x01, 0x00}, std::nullopt},
        {"sq78", {0x01, 0x00}, std::nullopt},
        {"sp78", {0x01}, std::nullopt},
        {"sp7", {0x01, 0x00}, std::nullopt},
        {"sp78 ", {0x01, 0x00}, std::nullopt},
        {"ui16", {0x12}, std::nullopt},
        {"ui8 ", {}, std::nullopt},
        {"ui16", {0x12, 0x34, 0x56}, 4660},
        {"ui32", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"ui32", {0, 0, 1}, std::nullopt},
        {"si16", {0xFF, 0xFE}, -2},
        {"flt ", {0x00, 0x00, 0x80, 0x3F}, 1.0},
        {"flt ", {0x00, 0x00, 0x80, 0x7F}, std::nullopt},
        {"flt ", {0x00, 0x00, 0xC0, 0x7F}, std::nullopt},
        {"flt ", {0x00, 0x00, 0x80}, std::nullopt},
        {"si8 ", {0xFF}, -1},
        {"ui8 ", {0xFF}, 255},
        {"flag", {0xFF}, 255},
        {"ui8", {0x01}, std::nullopt},
        {"si32", {0, 0, 0, 1}, std::nullopt},
        {"ch8*", {0x41, 0x42}, std::nullopt},
        {"{fds", {0x41, 0x42}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SMCDecoding::decode(c.type, c.bytes), c.expected) << c.type;
        EXPECT_EQ((SMCValue{c.type, c.bytes}.number()), c.expected) << c.type;
    }
    // Long values of any type decode from their leading bytes only.
    EXPECT_EQ(SMCDecoding::decode("ui8 ", Bytes(300, 7)), 7);
}

TEST(SMCEncoding, EncodesWritableTypesOrNothing) {
    struct Case {
        double value;
        const char* type;
        int64_t size;
        std::optional<Bytes> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The size must be exactly the type's own, and a value out of range is refused, not clamped.
    // fpe2 counts quarters, so 16383.75 is 65535 and fills both bytes, whereas 16383.9 would be
    // 65535.6. Integer types also refuse fractions. sp78 and si8 can be decoded but not encoded.
    const Case cases[] = {
        {2000, "fpe2", 2, Bytes{0x1F, 0x40}},
        {0.125, "fpe2", 2, Bytes{0x00, 0x01}},
        {16383.75, "fpe2", 2, Bytes{0xFF, 0xFF}},
        {16383.9, "fpe2", 2, std::nullopt},
        {-1, "fpe2", 2, std::nullopt},
        {16384, "fpe2", 2, std::nullopt},
        {2000, "fpe2", 4, std::nullopt},
        {1.5, "ui8 ", 1, std::nullopt},
        {256, "ui8 ", 1, std::nullopt},
        {1, "ui8 ", 2, std::nullopt},
        {1, "ui8 ", 1, Bytes{0x01}},
        {1, "flag", 1, Bytes{0x01}},
        {-0.0, "ui8 ", 1, Bytes{0x00}},
        {-1, "ui8 ", 1, std::nullopt},
        {4660, "ui16", 2, Bytes{0x12, 0x34}},
        {65536, "ui16", 2, std::nullopt},
        {4294967295.0, "ui32", 4, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296.0, "ui32", 4, std::nullopt},
        {1, "flt ", 4, Bytes{0x00, 0x00, 0x80, 0x3F}},
        {1, "flt ", 2, std::nullopt},
        {1e39, "flt ", 4, std::nullopt},
        {-2, "flt ", 4, Bytes{0x00, 0x00, 0x00, 0xC0}},
        {nan, "flt ", 4, std::nullopt},
        {inf, "ui8 ", 1, std::nullopt},
        {45, "sp78", 2, std::nullopt},
        {45, "si8 ", 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SMCEncoding::encode(c.value, c.type, c.size), c.expected) << c.value << c.type;
    // What is encoded decodes back to the same number.
    for (const double v : {0.0, 1.0, 1234.5, 6000.25}) EXPECT_EQ(SMCDecoding::decode("fpe2", *SMCEncoding::encode(v, "fpe2", 2)), v);
    // Exact comparison holds because 2500.5 has an exact 32-bit float form; 2500.1 would come back
    // slightly changed.
    EXPECT_EQ(SMCDecoding::decode("flt ", *SMCEncoding::encode(2500.5, "flt ", 4)), 2500.5);
}

TEST(SMCFanKeys, NamesAndResolution) {
    const SMCFanKeys fan{1, "F1md"};
    EXPECT_EQ(fan.actual(), "F1Ac");
    EXPECT_EQ(fan.target(), "F1Tg");
    EXPECT_EQ(fan.minimum(), "F1Mn");
    EXPECT_EQ(fan.maximum(), "F1Mx");
    EXPECT_EQ(SMCFanKeys::unlock, "Ftst");

    std::vector<std::string> asked;
    // Builds a probe that reports every key but one as present. The name is copied into the inner
    // lambda because the parameter is gone when the probe runs; the log is shared by reference, so
    // it must be cleared between cases.
    auto missing = [&](std::string absent) {
        return [&asked, absent](const std::string& name) {
            asked.push_back(name);
            return name != absent;
        };
    };
    // The search stops at the first missing key: without F0Mx, neither F0Ac nor a mode key is
    // asked for.
    EXPECT_EQ(SMCFanKeys::resolve(0, missing("F0Mx")), std::nullopt);
    EXPECT_EQ(asked, (std::vector<std::string>{"F0Tg", "F0Mn", "F0Mx"}));

    asked.clear();
    EXPECT_EQ(SMCFanKeys::resolve(0, missing("none")), (SMCFanKeys{0, "F0md"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"F0Tg", "F0Mn", "F0Mx", "F0Ac", "F0md"}));

    asked.clear();
    // F2Md is tried only once F2md is missing, and the result keeps the spelling that was found.
    EXPECT_EQ(SMCFanKeys::resolve(2, missing("F2md")), (SMCFanKeys{2, "F2Md"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"F2Tg", "F2Mn", "F2Mx", "F2Ac", "F2md", "F2Md"}));

    auto noMode = [](const std::string& name) { return !name.ends_with("md") && !name.ends_with("Md"); };
    EXPECT_EQ(SMCFanKeys::resolve(0, noMode), std::nullopt);
}

TEST(SMCFanKeys, IndexThatDoesNotFitAKeyHasNoNames) {
    // F10Ac would be cut to F10A, another key; such an index gets no names at all.
    for (const int index : {10, 12, -1}) {
        const SMCFanKeys fan{index, "F0md"};
        EXPECT_EQ(fan.actual(), std::nullopt) << index;
        EXPECT_EQ(fan.target(), std::nullopt) << index;
        int calls = 0;
        // The comma expression counts the call and answers true, so an empty result can't come
        // from a missing key, only from the index itself.
        EXPECT_EQ(SMCFanKeys::resolve(index, [&](const std::string&) { return ++calls, true; }), std::nullopt);
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(SMCFanKeys::keyName(9, "Ac"), "F9Ac");
}

TEST(SMCFanKeys, ModeValuesAndTemperatureKeys) {
    EXPECT_TRUE(SMCFanKeys::isAutomatic(0));
    EXPECT_TRUE(SMCFanKeys::isAutomatic(3));
    EXPECT_FALSE(SMCFanKeys::isAutomatic(1));
    EXPECT_FALSE(SMCFanKeys::isAutomatic(2));
    EXPECT_FALSE(SMCFanKeys::isAutomatic(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(SMCKeyAttributes::readable, 0x80);
    EXPECT_EQ(SMCKeyAttributes::writable, 0x40);

    for (const char* key : {"Tp01", "Te05", "Ts0P"}) EXPECT_TRUE(SMCTemperatureKeys::isCPUDie(key)) << key;
    for (const char* key : {"Tg0f", "TP01", "T", "TC0P"}) EXPECT_FALSE(SMCTemperatureKeys::isCPUDie(key)) << key;
    EXPECT_TRUE(SMCTemperatureKeys::isGPUDie("Tg05"));
    EXPECT_FALSE(SMCTemperatureKeys::isGPUDie("TG0D"));
    // Both limits are excluded: 5 and 130 fail, 5.5 passes. NaN must fail too, although it is
    // neither below nor above a limit.
    EXPECT_FALSE(SMCTemperatureKeys::isPlausible(5));
    EXPECT_FALSE(SMCTemperatureKeys::isPlausible(130));
    EXPECT_TRUE(SMCTemperatureKeys::isPlausible(5.5));
    EXPECT_FALSE(SMCTemperatureKeys::isPlausible(std::numeric_limits<double>::quiet_NaN()));
}

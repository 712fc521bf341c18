/*
 * Checks the text and time basics: UTF-8 repair and trimming, ISO 8601 dates and UUIDs. Malformed
 * UTF-8 is repaired with replacement characters, whereas a malformed date or UUID yields no value
 * at all.
 */
#include <gtest/gtest.h>

#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/UTF8.hpp"
#include "CalvaneCore/UUID.hpp"

using namespace calvane;

TEST(UTF8, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF\xFF", r + r},
        {"a\xE2\x82z", "a" + r + "z"},          // truncated three-byte sequence: one replacement
        {"\xED\xA0\x80", r + r + r},            // surrogate: lead byte then two stray continuations
        {"\xC0\xAF", r + r},                    // overlong
        {"\xF0\x9F\x98", r},                    // truncated four-byte sequence at the end
        {"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::decodeReplacingInvalid(c.in), c.out) << c.in;
        // Repair must change the text exactly when it is invalid, so comparing input with output
        // gives the expected validity.
        EXPECT_EQ(utf8::isValid(c.in), c.in == c.out) << c.in;
    }
}

TEST(UTF8, CountsAndTrims) {
    EXPECT_EQ(utf8::codePointCount("caf\xC3\xA9\xF0\x9F\x98\x80"), 5u);
    EXPECT_EQ(utf8::trimmingWhitespaceAndNewlines(" \t\xC2\xA0 Safari\xE2\x80\x83\r\n"), "Safari");
    EXPECT_EQ(utf8::trimmingWhitespaceAndNewlines("  a b  "), "a b");
    EXPECT_EQ(utf8::trimmingWhitespaceAndNewlines(" \xE3\x80\x80 "), "");
    EXPECT_EQ(utf8::trimmingWhitespace(" \t\xC2\xA0 Safari\xE2\x80\x83 "), "Safari");
    // This variant leaves line breaks alone, and since they stand at both ends here, the spaces
    // inside them stay as well.
    EXPECT_EQ(utf8::trimmingWhitespace("\r a \n"), "\r a \n");
    EXPECT_EQ(utf8::codePoints("a\xC3\xA9\xE2\x82!"), (std::u32string{U'a', U'\u00E9', U'\uFFFD', U'!'}));
    std::string out;
    utf8::append(out, U'\u00E9');
    // 0xD800 is a surrogate and has no UTF-8 form, so U+FFFD is appended instead.
    utf8::append(out, 0xD800);
    EXPECT_EQ(out, "\xC3\xA9\xEF\xBF\xBD");
}

TEST(Dates, ISO8601RoundTripsWholeSeconds) {
    const Date d = Date::fromUnixSeconds(1781650145.75);
    EXPECT_EQ(iso8601String(d), "2026-06-16T22:49:05Z");
    EXPECT_EQ(parseISO8601("2026-06-16T22:49:05Z")->unixSeconds(), 1781650145.0);
    EXPECT_EQ(iso8601String(Date{0}), "2001-01-01T00:00:00Z");
    // Fractions round down, not towards zero: half a second before 1970 belongs to the last second
    // of 1969.
    EXPECT_EQ(iso8601String(Date::fromUnixSeconds(-0.5)), "1969-12-31T23:59:59Z");
    EXPECT_FALSE(iso8601String(Date{std::numeric_limits<double>::infinity()}));
}

TEST(Dates, ISO8601ReaderAcceptsFractionsAndOffsets) {
    EXPECT_EQ(parseISO8601("2001-01-01T00:00:00.5Z")->timeIntervalSinceReferenceDate, 0.5);
    // The offset is subtracted to reach UTC, so 01:00 at +01:00 is midnight, the reference date
    // itself.
    EXPECT_EQ(parseISO8601("2001-01-01T01:00:00+01:00")->timeIntervalSinceReferenceDate, 0);
    EXPECT_EQ(parseISO8601("2000-12-31T23:00:00-01:00")->timeIntervalSinceReferenceDate, 0);
    EXPECT_EQ(parseISO8601("2024-02-29t12:00:00z").has_value(), true);
    // Among the refusals: a leap day in a common year, a missing zone, a space for the T, hour 24,
    // and a decimal point without digits.
    for (const char* bad : {"", "2023-02-29T00:00:00Z", "2001-01-01T00:00:00", "2001-01-01 00:00:00Z",
                            "2001-13-01T00:00:00Z", "2001-01-01T24:00:00Z", "2001-01-01T00:00:00Zx",
                            "2001-01-01T00:00:00.Z", "12345"}) {
        EXPECT_FALSE(parseISO8601(bad)) << bad;
    }
}

TEST(UUIDs, TextFormRoundTrips) {
    const auto id = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    // Lower case is accepted, but the text form is upper case.
    EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::fromString(id->uuidString()), id);
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", "E621E1F8+C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
    }
    const UUID a = UUID::random(), b = UUID::random();
    EXPECT_NE(a, b);
    // Index 14 follows eight digits, a hyphen, four digits and another hyphen; it holds the
    // version, 4 for random UUIDs.
    EXPECT_EQ(a.uuidString()[14], '4');
}

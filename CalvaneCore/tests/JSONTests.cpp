/*
 * Checks the JSON layer in both directions: strict parsing and typed reading, then writing, with
 * coders for enums, index maps and dates. Bad input must surface as DecodeError and values JSON
 * cannot express as EncodeError. The typed readers work on a document that parse has already
 * accepted, so syntax, duplicate keys and depth are tested separately from types and ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "CalvaneCore/JSON.hpp"

using namespace calvane;
using namespace calvane::json;

TEST(JSONParse, RejectsMalformedDuplicateAndDeepDocuments) {
    // Duplicate keys are refused at any level, as the last entry shows with a nested object.
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1,\"a\":2}", "\"\xFF\"", "nul", "[1] x", "{\"a\":{\"b\":1,\"b\":1}}"}) {
        EXPECT_THROW(parse(bad), DecodeError) << bad;
    }
    // A NUL byte ends nothing: what follows it is still part of the document.
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a plain C string would end there and hide what
    // is being tested.
    for (const std::string& bad : {"[1]\0"s, "[1]\0x"s, "[1] \0{{"s, "[\0]"s}) {
        EXPECT_THROW(parse(bad), DecodeError) << bad.size();
    }
    // Nesting is bounded, generously.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The limit is inclusive: exactly this many levels pass and one more fails.
    EXPECT_NO_THROW(parse(nested(defaultMaximumDepth)));
    EXPECT_THROW(parse(nested(defaultMaximumDepth + 1)), DecodeError);
    EXPECT_THROW(parse(nested(3), 2), DecodeError);
    // The same key in sibling objects is not a duplicate.
    EXPECT_NO_THROW(parse("[{\"a\":1},{\"a\":2}]"));
}

TEST(JSONSerialize, KeepsOrderOrSortsAndRefusesNonFinite) {
    Value v = Value::object();
    v["b"] = 1;
    v["a"] = Value::object({{"d", true}, {"c", "x/y"}});
    EXPECT_EQ(serialize(v), R"({"b":1,"a":{"d":true,"c":"x/y"}})");
    // Sorting reaches nested objects too, so "c" moves ahead of "d".
    EXPECT_EQ(serialize(v, true), R"({"a":{"c":"x/y","d":true},"b":1})");

    Value bad = Value::array({1.0, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_THROW(serialize(bad), EncodeError);
    EXPECT_THROW(Coder<double>::encode(std::numeric_limits<double>::infinity()), EncodeError);
}

// Writing is more lenient than parsing: the byte that parse rejects is written as the replacement
// character U+FFFD.
TEST(JSONSerialize, ReplacesInvalidUTF8InsteadOfFailing) {
    Value v = std::string("a\xFFz");
    EXPECT_EQ(serialize(v), "\"a\xEF\xBF\xBDz\"");
}

// A float is accepted as an integer only if it is whole, so 5.0 passes and 5.5 fails. Booleans and
// numbers never stand in for each other. An optional field may be null or missing, but a value of
// the wrong type still throws.
TEST(JSONReaders, TypedScalarsAreStrict) {
    const Value doc = parse(R"({"i":5,"f":5.0,"h":5.5,"s":"x","b":true,"n":null,"big":18446744073709551615,"neg":-3})");
    EXPECT_EQ(required<int>(doc, "i"), 5);
    EXPECT_EQ(required<int>(doc, "f"), 5);
    EXPECT_THROW(required<int>(doc, "h"), DecodeError);
    EXPECT_THROW(required<int>(doc, "s"), DecodeError);
    EXPECT_THROW(required<double>(doc, "b"), DecodeError);
    EXPECT_THROW(required<bool>(doc, "i"), DecodeError);
    EXPECT_THROW(required<std::string>(doc, "n"), DecodeError);
    EXPECT_THROW(required<std::string>(doc, "missing"), DecodeError);
    EXPECT_FALSE(optional<double>(doc, "n").has_value());
    EXPECT_FALSE(optional<double>(doc, "missing").has_value());
    EXPECT_THROW(optional<double>(doc, "s"), DecodeError);
    EXPECT_EQ(required<uint64_t>(doc, "big"), std::numeric_limits<uint64_t>::max());
    EXPECT_THROW(required<int64_t>(doc, "big"), DecodeError);
    EXPECT_THROW(required<uint32_t>(doc, "neg"), DecodeError);
    EXPECT_EQ(required<int8_t>(doc, "neg"), -3);
    EXPECT_THROW(required<int>(Value::array(), "i"), DecodeError);
}

// Converting a double outside the target range is undefined behaviour in C++, so the range has to
// be checked before the cast. 2147483648 is one above the int32_t maximum, while its negative is
// exactly the minimum.
TEST(JSONReaders, LargeFloatsDoNotOverflowIntegers) {
    EXPECT_THROW(decode<int64_t>(Value(9.3e18)), DecodeError);
    EXPECT_THROW(decode<int32_t>(Value(2147483648.0)), DecodeError);
    EXPECT_EQ(decode<int32_t>(Value(-2147483648.0)), std::numeric_limits<int32_t>::min());
}

// An enum value is an object whose single key names the case, with the payload under "_0". An
// empty object means that there is no payload.
TEST(JSONEnumCases, ExactlyOneKnownCase) {
    const auto c = readEnumCase(parse(R"({"custom":{"_0":{"0":1200}}})"), {"automatic", "custom"});
    EXPECT_EQ(c.name, "custom");
    ASSERT_NE(c.payload, nullptr);
    EXPECT_EQ(readEnumCase(parse(R"({"automatic":{}})"), {"automatic"}).payload, nullptr);
    for (const char* bad : {R"({})", R"({"automatic":{},"custom":{}})", R"({"other":{}})", R"({"automatic":1})",
                            R"("automatic")"}) {
        EXPECT_THROW(readEnumCase(parse(bad), {"automatic", "custom"}), DecodeError) << bad;
    }
    // Passing over keys that name no case: still exactly one known case.
    const auto lenient = readEnumCase(parse(R"({"turbo":{},"automatic":{}})"), {"automatic", "custom"}, OtherKeys::ignore);
    EXPECT_EQ(lenient.name, "automatic");
    // Ignoring other keys relaxes nothing else: no known case, two known cases, or a known case
    // whose value is not an object still fail.
    for (const char* bad : {R"({})", R"({"turbo":{}})", R"({"automatic":{},"custom":{},"x":1})", R"({"automatic":[]})"}) {
        EXPECT_THROW(readEnumCase(parse(bad), {"automatic", "custom"}, OtherKeys::ignore), DecodeError) << bad;
    }
    EXPECT_EQ(serialize(enumCase("automatic")), R"({"automatic":{}})");
    EXPECT_EQ(serialize(enumCase("custom", Value(3))), R"({"custom":{"_0":3}})");
}

// Keys are compared as numbers, not text, so "1" and "01" together are a duplicate although JSON
// sees two different keys.
TEST(JSONIndexMaps, DecimalKeysOnlyAndEachIndexOnce) {
    const auto map = decodeIndexMap<double>(parse(R"({"0":1200.5,"1":3000})"));
    EXPECT_EQ(map.at(0), 1200.5);
    EXPECT_EQ(map.at(1), 3000);
    EXPECT_EQ(serialize(encodeIndexMap(map)), R"({"0":1200.5,"1":3000.0})");
    // Leading zeros and minus zero name the same numbers as without them.
    EXPECT_EQ(decodeIndexMap<double>(parse(R"({"01":1,"-0":2,"-010":3})")), (std::map<int, double>{{1, 1}, {0, 2}, {-10, 3}}));
    // Leading zeros must not count towards overflow: this text has far more digits than int64_t
    // can hold, yet its value is the maximum.
    EXPECT_EQ(parseIndexKey<int64_t>("000000000000000000000009223372036854775807"), std::numeric_limits<int64_t>::max());
    for (const char* bad : {R"({"+1":1})", R"({" 1":1})", R"({"1.0":1})", R"({"x":1})", R"({"":1})", R"({"-":1})",
                            R"({"99999999999":1})", R"({"0":"fast"})", R"({"1":1,"01":2})", R"({"0":1,"-0":2})",
                            R"({"-00":1,"0":2})"}) {
        EXPECT_THROW(decodeIndexMap<double>(parse(bad)), DecodeError) << bad;
    }
    EXPECT_EQ(parseIndexKey("-1"), -1);
    EXPECT_EQ(parseIndexKey("2147483647"), 2147483647);
    // The same text fails for int and succeeds for int64_t below, so the limit follows the
    // requested type.
    EXPECT_FALSE(parseIndexKey("2147483648"));
    EXPECT_EQ(parseIndexKey<int64_t>("2147483648"), 2147483648LL);
    EXPECT_EQ(parseIndexKey<int64_t>("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(parseIndexKey<int64_t>("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    // The first two lie one step beyond the int64_t limits, which a check made only after the
    // arithmetic would miss through overflow.
    for (const char* bad : {"9223372036854775808", "-9223372036854775809", "99999999999999999999", "-"}) {
        EXPECT_FALSE(parseIndexKey<int64_t>(bad)) << bad;
    }
    const auto wide = decodeIndexMap<double, int64_t>(parse(R"({"4294967296":1})"));
    EXPECT_EQ(serialize(encodeIndexMap(wide)), R"({"4294967296":1.0})");
}

// A date is stored as a plain number of seconds, negative before the reference date; date strings
// are not accepted.
TEST(JSONDates, SecondsSinceReferenceDate) {
    EXPECT_EQ(decode<Date>(Value(12.5)).timeIntervalSinceReferenceDate, 12.5);
    EXPECT_EQ(serialize(encode(Date{-1.0})), "-1.0");
    EXPECT_THROW(decode<Date>(Value("2001-01-01T00:00:00Z")), DecodeError);
}

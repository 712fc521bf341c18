/*
 * Checks the JSON form of the fan control records in both directions. Valid values must encode to
 * an exact text and decode back to an equal value, other spellings of the same record are
 * accepted, and malformed, ambiguous, oversized or too deeply nested documents are refused as a
 * whole. One full status, kept both as a value and as a literal text, is the base that several
 * tests edit piece by piece. The last test mutates valid documents at random and holds whatever
 * still decodes to the same round trip rule.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "CalvaneCore/FanControlWire.hpp"

using namespace calvane;

namespace {

// Built from the full byte range instead of a C string, so a NUL among the bytes would be kept and
// show up in a comparison.
std::string text(const FanControlWire::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Key order and number format count here, since encoded output is compared character by character:
// doubles carry a fraction even when whole, as in 1200.0, while integers such as the session
// don't. Other tests search this text for pieces to replace, so a change here can also break their
// edits.
const std::string fullStatusJSON =
    R"({"protocolVersion":1,"support":{"supported":{}},"mode":{"fullSpeed":{}},"session":2,)"
    R"("fans":[{"index":0,"minimumRPM":1200.0,"maximumRPM":4800.0,"rpm":4790.0,"heldRPM":4800.0}],)"
    R"("dieTemperature":71.5,"thermalLimit":95.0,)"
    R"("lastRevert":{"reason":"thermal","date":789000000.25,"temperature":96.4},"refusal":"tooHot"})";

// Has to describe the same status as fullStatusJSON, field by field. The protocol version is not
// set, so the 1 in the text comes from the record's default.
FanControlStatus fullStatus() {
    FanControlStatus s;
    s.support = FanControlSupport::supported;
    s.mode = FanControlMode::fullSpeed;
    s.session = 2;
    s.fans = {{0, 1200, 4800, 4790, 4800}};
    s.dieTemperature = 71.5;
    s.thermalLimit = 95;
    s.lastRevert = FanControlRevert{RevertReason::thermal, Date{789000000.25}, 96.4};
    s.refusal = FanControlRefusal::tooHot;
    return s;
}

// The counterpart with nothing optional in it: absent values must leave out their keys instead of
// writing null. The mode stays at its default, automatic, and the session takes the largest 64-bit
// number.
FanControlStatus bareStatus() {
    FanControlStatus s;
    s.support = FanControlSupport::makeUnsupported("The SMC couldn't be opened.");
    s.session = std::numeric_limits<uint64_t>::max();
    s.fans = {{1, 1300, 5000, std::nullopt, std::nullopt}};
    s.thermalLimit = 95;
    return s;
}

// Encodes `value`, checks the exact text, and decodes the text back to an equal value.
template <class T>
void expectRoundTrip(const T& value, const std::string& json) {
    // Comparing the text as well as the value matters: an encoder and a decoder that share the
    // same wrong key name would still agree with each other.
    EXPECT_EQ(text(FanControlWire::encode(value)), json);
    const auto decoded = FanControlWire::decode<T>(json);
    // A failed ASSERT leaves only this helper, so the decoded value below is not read when it is
    // empty, and the calling test goes on with its next record.
    ASSERT_TRUE(decoded) << json;
    EXPECT_EQ(*decoded, value) << json;
}

}  // namespace

TEST(FanControlWire, RoundTripsAgainstLiterals) {
    expectRoundTrip(FanControlRequest{FanControlMode::automatic}, R"({"mode":{"automatic":{}}})");
    expectRoundTrip(FanControlRequest{FanControlMode::fullSpeed}, R"({"mode":{"fullSpeed":{}}})");
    // The custom map sits under "_0", and its fan indices become JSON keys, which are always
    // strings. A decoder therefore has to parse them back into integers.
    expectRoundTrip(FanControlRequest{FanControlMode::makeCustom({{0, 2400}, {1, 3000.5}})},
                    R"({"mode":{"custom":{"_0":{"0":2400.0,"1":3000.5}}}})");
    expectRoundTrip(FanControlRequest{FanControlMode::makeCustom({})}, R"({"mode":{"custom":{"_0":{}}}})");
    // 4294967296 is 2 to the power of 32, so an index squeezed through a 32-bit integer would come
    // back as 0. Negative indices have to survive as well.
    expectRoundTrip(FanControlRequest{FanControlMode::makeCustom({{-1, 1}, {4294967296, 2}})},
                    R"({"mode":{"custom":{"_0":{"-1":1.0,"4294967296":2.0}}}})");
    expectRoundTrip(FanControlSupport(FanControlSupport::supported), R"({"supported":{}})");
    expectRoundTrip(FanControlSupport::makeUnsupported("no \"SMC\""), R"({"unsupported":{"_0":"no \"SMC\""}})");
    expectRoundTrip(fullStatus(), fullStatusJSON);
    expectRoundTrip(bareStatus(),
                    R"({"protocolVersion":1,"support":{"unsupported":{"_0":"The SMC couldn't be opened."}},)"
                    R"("mode":{"automatic":{}},"session":18446744073709551615,)"
                    R"("fans":[{"index":1,"minimumRPM":1300.0,"maximumRPM":5000.0}],"thermalLimit":95.0})");
    expectRoundTrip(FanLimits{2, 1200, 4800}, R"({"index":2,"minimumRPM":1200.0,"maximumRPM":4800.0})");
    expectRoundTrip(FanControlRevert{RevertReason::watchdog, Date{-3.5}, std::nullopt},
                    R"({"reason":"watchdog","date":-3.5})");
    expectRoundTrip(FanControlRefusal(FanControlRefusal::invalidRequest), R"("invalidRequest")");
    expectRoundTrip(RevertReason(RevertReason::fanNotResponding), R"("fanNotResponding")");
    expectRoundTrip(FanControlEvent(FanControlEvent::helperStopping), R"("helperStopping")");
}

TEST(FanControlWire, SessionStaysExactBeyondDoublePrecision) {
    // 9007199254740993 is 2 to the power of 53 plus 1, the first positive integer a double can't
    // hold; passed through one, it would come back as ...992. The largest 64-bit value would be
    // rounded up out of range.
    for (const uint64_t session : {uint64_t{9007199254740993}, uint64_t{18446744073709551615u}, uint64_t{0}}) {
        auto status = bareStatus();
        status.session = session;
        const auto decoded = FanControlWire::decode<FanControlStatus>(FanControlWire::encode(status));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->session, session);
    }
}

TEST(FanControlWire, AcceptsOtherSpellingsOfTheSameRecord) {
    // These can't go through expectRoundTrip, because encoding the decoded value gives the one
    // standard spelling and not the text it came from. Whole numbers and exponents are fine for
    // speeds, so 1e3 reads as 1000.
    const std::pair<const char*, FanControlRequest> requests[] = {
        {R"({"mode":{"custom":{"_0":{"1":3000,"0":2400}}}})", {FanControlMode::makeCustom({{0, 2400}, {1, 3000}})}},
        {R"( { "mode" : { "fullSpeed" : { "ignored" : 1 } } , "extra" : [1, "x"] } )", {FanControlMode::fullSpeed}},
        // Keys that name no mode are not counted.
        {R"({"mode":{"automatic":{},"turbo":{}}})", {FanControlMode::automatic}},
        {R"({"mode":{"custom":{"_0":{"0":1e3},"_1":true}}})", {FanControlMode::makeCustom({{0, 1000}})}},
        // Decimal integers with leading zeros, and minus zero.
        {R"({"mode":{"custom":{"_0":{"01":2400,"-0":1200,"-007":1}}}})",
         {FanControlMode::makeCustom({{1, 2400}, {0, 1200}, {-7, 1}})}},
    };
    for (const auto& [json, expected] : requests) {
        EXPECT_EQ(FanControlWire::decode<FanControlRequest>(json), expected) << json;
    }
    // Null optional fields read as absent; integers may carry an integral fraction.
    auto expected = bareStatus();
    // The largest session is replaced by a small one; the rest of the bare status is what the text
    // below describes.
    expected.session = 3;
    EXPECT_EQ(FanControlWire::decode<FanControlStatus>(
                  R"({"protocolVersion":1.0,"support":{"unsupported":{"_0":"The SMC couldn't be opened."}},)"
                  R"("mode":{"automatic":{}},"session":3,"fans":[{"index":1,"minimumRPM":1300,"maximumRPM":5000,)"
                  R"("rpm":null}],"thermalLimit":95,"dieTemperature":null,"lastRevert":null,"refusal":null})"),
              expected);
}

// A newer peer may add fields of any shape: keys that a record does not know are ignored,
// whatever they hold (nested up to 512 levels, with the record's own levels).
TEST(FanControlWire, UnknownKeysMayHoldAnyValue) {
    // Builds that many arrays inside one another, so nested(2) gives [[]]. The text is twice as
    // long as the number of levels.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The last value comes close to the depth limit. Placed inside a custom mode it lies under
    // three objects, the request, the mode and the custom case, which makes 503 levels.
    const std::string values[] = {R"({"a":{"b":[[1]]}})", R"([{"x":[[{"y":{}}]]},null,"z"])", nested(40), nested(500)};
    for (const auto& x : values) {
        const auto custom = FanControlRequest{FanControlMode::makeCustom({{0, 2400}})};
        EXPECT_EQ(FanControlWire::decode<FanControlRequest>(R"({"extra":)" + x + R"(,"mode":{"custom":{"_0":{"0":2400},"x":)" +
                                                            x + "}}}"),
                  custom)
            << x.substr(0, 40);
        EXPECT_EQ(FanControlWire::decode<FanControlRequest>(R"({"mode":{"fullSpeed":{},"x":)" + x + "}}"),
                  FanControlRequest{FanControlMode::fullSpeed})
            << x.substr(0, 40);

        // At the top, beside the support case, in a fan and in the last revert.
        std::string status = fullStatusJSON;
        // Each pair is taken by copy because the replacement text is changed below. The four edits
        // build up in the same status, so the final document has unknown keys in all four places
        // at once.
        for (auto [at, with] : {std::pair<std::string, std::string>{R"({"protocolVersion":1,)", R"({"extra":@,"protocolVersion":1,)"},
                                {R"({"supported":{})", R"({"supported":{},"extra":@)"},
                                {R"("heldRPM":4800.0)", R"("heldRPM":4800.0,"extra":@)"},
                                {R"("temperature":96.4)", R"("temperature":96.4,"extra":@)"}}) {
            // The @ marks where the value goes. Filling it in before the edit is applied keeps one
            // table usable for all values.
            with.replace(with.find('@'), 1, x);
            const auto where = status.find(at);
            ASSERT_NE(where, std::string::npos) << at;
            status.replace(where, at.size(), with);
        }
        // Four copies of a long value are in the document by now. This makes sure that a refusal
        // below would be about the keys and not about the size.
        ASSERT_LE(status.size(), FanControlWire::maximumSize);
        EXPECT_EQ(FanControlWire::decode<FanControlStatus>(status), fullStatus()) << x.substr(0, 40);
    }
    // Deeper than that, the document is refused, as one too large is.
    const auto beside = [](const std::string& x) { return R"({"mode":{"automatic":{}},"x":)" + x + "}"; };
    // The surrounding object is a level of its own, so one array fewer than the limit fills it
    // exactly and is accepted, while the full number goes one level over.
    EXPECT_TRUE(FanControlWire::decode<FanControlRequest>(beside(nested(json::defaultMaximumDepth - 1))));
    EXPECT_FALSE(FanControlWire::decode<FanControlRequest>(beside(nested(json::defaultMaximumDepth))));
}

TEST(FanControlWire, RefusesMalformedRequests) {
    // Two known modes together are ambiguous and refused, unlike a known mode beside an unknown
    // one. A fan key must be a plain decimal integer, so "+1", " 1" and "1.0" fail, and
    // 9223372036854775808 is one too large for a signed 64-bit index. 1e999 overflows a double and
    // must not turn into infinity. The byte \xFF can't occur in valid UTF-8, so even a key that
    // would be ignored spoils the document.
    const char* bad[] = {
        "",
        "null",
        "[]",
        R"({})",
        R"({"mode":null})",
        R"({"mode":"turbo"})",
        R"({"mode":{}})",
        R"({"mode":{"turbo":{}}})",
        R"({"mode":{"automatic":{},"fullSpeed":{}}})",
        R"({"mode":{"automatic":[]}})",
        R"({"mode":{"automatic":null}})",
        R"({"mode":{"custom":{}}})",
        R"({"mode":{"custom":{"_0":null}}})",
        R"({"mode":{"custom":{"_0":[2400]}}})",
        R"({"mode":{"custom":{"_0":{"x":1}}}})",
        R"({"mode":{"custom":{"_0":{"+1":1}}}})",
        R"({"mode":{"custom":{"_0":{" 1":1}}}})",
        R"({"mode":{"custom":{"_0":{"1.0":1}}}})",
        // Two keys that name one fan.
        R"({"mode":{"custom":{"_0":{"1":1,"01":2}}}})",
        R"({"mode":{"custom":{"_0":{"-0":1,"0":2}}}})",
        R"({"mode":{"custom":{"_0":{"9223372036854775808":1}}}})",
        R"({"mode":{"custom":{"_0":{"0":1,"0":2}}}})",
        R"({"mode":{"custom":{"_0":{"0":"2400"}}}})",
        R"({"mode":{"custom":{"_0":{"0":1e999}}}})",
        R"({"mode":{"custom":{"_0":{"0":-1e999}}}})",
        R"({"mode":{"custom":{"_0":{"0":NaN}}}})",
        R"({"mode":{"automatic":{}},"mode":{"automatic":{}}})",
        R"({"mode":{"automatic":{}}} x)",
        R"({"mode":{"automatic":{}})",
        "{\"mode\":{\"automatic\":{}},\"\xFF\":1}",
        R"({"mode":{"custom":{"_0":{"0":[]}}}})",
    };
    for (const char* json : bad) {
        EXPECT_FALSE(FanControlWire::decode<FanControlRequest>(json)) << json;
    }
    // Bytes after a NUL are not dropped: the document is malformed as a whole.
    using namespace std::string_literals;
    // The s suffix and std::string carry the full length. Passed as a C string, both documents
    // would end at the NUL and look like a valid request.
    for (const std::string& json : {R"({"mode":{"automatic":{}}})"s + '\0', R"({"mode":{"automatic":{}}})"s + "\0garbage{{"s}) {
        EXPECT_FALSE(FanControlWire::decode<FanControlRequest>(json)) << json.size();
    }
}

TEST(FanControlWire, RefusesMalformedStatuses) {
    // Each row replaces one piece of the valid full status.
    const std::pair<const char*, const char*> edits[] = {
        {R"("session":2)", R"("session":-1)"},
        {R"("session":2)", R"("session":2.5)"},
        {R"("session":2)", R"("session":"2")"},
        {R"("session":2)", R"("session":18446744073709551616)"},
        {R"("session":2)", R"("session":1e20)"},
        {R"("protocolVersion":1)", R"("protocolVersion":true)"},
        {R"("support":{"supported":{}})", R"("support":{"unsupported":{}})"},
        {R"("support":{"supported":{}})", R"("support":{"unsupported":{"_0":5}})"},
        {R"("support":{"supported":{}})", R"("support":"supported")"},
        {R"("refusal":"tooHot")", R"("refusal":"TooHot")"},
        {R"("refusal":"tooHot")", R"("refusal":{"tooHot":{}})"},
        {R"("reason":"thermal")", R"("reason":"overheated")"},
        {R"("date":789000000.25)", R"("date":"2026-01-01T00:00:00Z")"},
        {R"("minimumRPM":1200.0)", R"("minimumRPM":"1200")"},
        {R"("rpm":4790.0)", R"("rpm":1e400)"},
        {R"("index":0)", R"("index":0.5)"},
        {R"("index":0)", R"("index":9223372036854775808)"},
        {R"("dieTemperature":71.5)", R"("dieTemperature":[71.5])"},
        {R"("thermalLimit":95.0,)", ""},
        {R"("fans":[)", R"("fans":{"0":)"},
    };
    // The unedited text has to decode first. Without this, a base document that is broken already
    // would make every row below pass for the wrong reason.
    ASSERT_TRUE(FanControlWire::decode<FanControlStatus>(fullStatusJSON));
    for (const auto& [from, to] : edits) {
        std::string json = fullStatusJSON;
        const auto at = json.find(from);
        // Only the first match is replaced. A piece that is no longer in the base text stops the
        // test here, as replace() would throw for a position of npos.
        ASSERT_NE(at, std::string::npos) << from;
        json.replace(at, std::string(from).size(), to);
        EXPECT_FALSE(FanControlWire::decode<FanControlStatus>(json)) << json;
    }
}

TEST(FanControlWire, SizeLimitIsCheckedBeforeParsing) {
    const std::string head = R"({"mode":{"automatic":{}},"pad":")";
    // The 2 stands for the closing quotation mark and brace, so the document is exactly `total`
    // bytes long. The total must be at least the head's length plus 2, or the unsigned subtraction
    // wraps around.
    const auto padded = [&](std::size_t total) { return head + std::string(total - head.size() - 2, 'x') + "\"}"; };
    EXPECT_EQ(FanControlWire::decode<FanControlRequest>(padded(65535)), FanControlRequest{});
    EXPECT_FALSE(FanControlWire::decode<FanControlRequest>(padded(65536)));
    // Whitespace padding too: size alone decides, not content.
    std::string spaced = R"({"mode":{"automatic":{}}})";
    // Grown to one byte over the limit and then cut by a single space, so the two documents differ
    // in length alone.
    spaced.resize(65536, ' ');
    EXPECT_FALSE(FanControlWire::decode<FanControlRequest>(spaced));
    spaced.resize(65535);
    EXPECT_TRUE(FanControlWire::decode<FanControlRequest>(spaced));
}

TEST(FanControlWire, NonFiniteNumbersMakeEncodingFail) {
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Each function spoils one number in a different part of the record. They start from the full
    // status because two of them reach into its first fan and its last revert, which have to
    // exist.
    const std::vector<std::function<void(FanControlStatus&)>> spoilers = {
        [&](FanControlStatus& s) { s.dieTemperature = notANumber; },
        [&](FanControlStatus& s) { s.thermalLimit = infinity; },
        [&](FanControlStatus& s) { s.fans[0].heldRPM = -infinity; },
        [&](FanControlStatus& s) { s.lastRevert->date = Date{notANumber}; },
        [&](FanControlStatus& s) { s.mode = FanControlMode::makeCustom({{0, infinity}}); },
    };
    for (const auto& spoil : spoilers) {
        auto status = fullStatus();
        spoil(status);
        // JSON has no way to write NaN or infinity, so the encoder gives up on the whole record
        // and returns no bytes, instead of leaving out the field or writing null.
        EXPECT_TRUE(FanControlWire::encode(status).empty());
    }
    EXPECT_TRUE(FanControlWire::encode(FanControlRequest{FanControlMode::makeCustom({{0, notANumber}})}).empty());
    EXPECT_TRUE(FanControlWire::encode(FanLimits{0, 1, infinity}).empty());
}

// Feeds the decoders mutated valid documents: nothing may crash or leak (the sanitizers
// watch), and whatever decodes must encode again and decode to the same value.
TEST(FanControlWire, MutatedDocumentsNeverCrashTheDecoder) {
    const std::vector<std::string> seeds = {
        fullStatusJSON,
        text(FanControlWire::encode(bareStatus())),
        R"({"mode":{"custom":{"_0":{"0":2400,"1":3000}}}})",
        R"({"mode":{"automatic":{}}})",
        R"({"mode":{"fullSpeed":{}}})",
    };
    // Pieces picked to hit the decoder's edges more often than random bytes would: numbers just
    // past the 64-bit ranges, an overflowing exponent, a lone surrogate escape, an escaped NUL, a
    // second spelling of a fan key and a byte that is not UTF-8.
    const std::vector<std::string> tokens = {
        "{", "}", "[", "]", ":", ",", "\"", "\\", "null", "true", "1e999", "-0", "0.5", "18446744073709551616",
        "-9223372036854775809", "\"_0\"", "\"custom\"", "\"automatic\"", "\"fullSpeed\"", "{}", "\"0\"", "\"01\"",
        "\xFF", "\xC3\xA9", "\\u0000", "\\ud800", "NaN", " ", "{\"a\":{\"b\":{\"c\":{}}}}",
    };
    // A fixed seed makes a failure repeatable with the same standard library. The distribution's
    // results are not laid down by the standard, so another library may produce other documents.
    std::mt19937 random(20240611);
    // Gives a number from 0 to n - 1. The check for 0 is needed because n - 1 would wrap around to
    // the largest value and yield indices far outside the text.
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

    int decodedCount = 0;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        std::string doc = seeds[below(seeds.size())];
        const int mutations = 1 + static_cast<int>(below(4));
        for (int m = 0; m < mutations; ++m) {
            // One more than the size, so the position may be the very end, where inserting
            // appends. It is drawn anew for each mutation, as the length may have changed.
            const std::size_t at = below(doc.size() + 1);
            switch (below(6)) {
                case 0:  // flip one byte
                    // An earlier cut can have left the text empty, and then there is no byte to
                    // flip. Shifting 1 by 0 to 7 places picks any one of the eight bits.
                    if (!doc.empty()) doc[below(doc.size())] ^= static_cast<char>(1u << below(8));
                    break;
                case 1:  // delete a range
                    // A range that runs past the end is cut off there by erase(), and at the very
                    // end it removes nothing.
                    doc.erase(at, below(8) + 1);
                    break;
                case 2:  // insert a token
                    doc.insert(at, tokens[below(tokens.size())]);
                    break;
                case 3: {  // repeat a slice
                    // The slice is copied before the text changes, then inserted one to four times
                    // at the same place. With "ab" and two rounds, the text holds "ababab" there,
                    // which readily makes duplicate keys and extra brackets.
                    const std::size_t length = below(16) + 1;
                    const std::string slice = doc.substr(at, length);
                    for (std::size_t r = below(4) + 1; r > 0; --r) doc.insert(at, slice);
                    break;
                }
                case 4:  // cut short
                    doc.resize(at);
                    break;
                default:  // a random byte
                    // Covers all 256 byte values, so NUL and bytes that are not valid UTF-8 turn
                    // up in the middle of a document too.
                    doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(below(256)));
                    break;
            }
        }
        // Each document is tried as a status and as a request, whatever seed it came from, so each
        // decoder also sees texts meant for the other.
        if (const auto status = FanControlWire::decode<FanControlStatus>(doc)) {
            ++decodedCount;
            const auto again = FanControlWire::encode(*status);
            // Decoding refuses numbers that overflow to infinity, so whatever it accepts has to be
            // encodable. An empty result here would mean that a non-finite value got through.
            ASSERT_FALSE(again.empty()) << doc;
            // Values are compared instead of texts, because a mutated document may spell the same
            // record differently or carry extra keys that encoding drops.
            EXPECT_EQ(FanControlWire::decode<FanControlStatus>(again), status) << doc;
        }
        if (const auto request = FanControlWire::decode<FanControlRequest>(doc)) {
            ++decodedCount;
            const auto again = FanControlWire::encode(*request);
            ASSERT_FALSE(again.empty()) << doc;
            EXPECT_EQ(FanControlWire::decode<FanControlRequest>(again), request) << doc;
        }
        (void)FanControlWire::decode<FanControlMode>(doc);
        (void)FanControlWire::decode<FanControlRevert>(doc);
    }
    // The mutations leave some documents valid, so both paths are exercised.
    EXPECT_GT(decodedCount, 0);
}

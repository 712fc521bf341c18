/*
 * Checks how a list of fan spin-ups becomes JSON text and is read back. Small builders make typed
 * events for the encoder and raw JSON objects for the decoder, so the decoder can also be fed text
 * the encoder would not write. Both directions return an optional payload and an error text; a
 * failure must leave the payload empty and the error filled. The number kept in the last two id
 * bytes shows which events survived and in what order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "CalvaneCore/FanEventArchive.hpp"

using namespace calvane;

namespace {

// The number goes into the last two bytes, high byte first, so 300 is stored as 1 and 44. ids()
// undoes this, and the two must change together.
UUID numbered(int n) {
    UUID id;
    id.bytes[14] = static_cast<uint8_t>(n >> 8);
    id.bytes[15] = static_cast<uint8_t>(n);
    return id;
}

// One source has a bundle path and one has none, so a round trip covers both the written and the
// left-out member.
const HeatSource safari{"com.apple.Safari", "Safari", "/Applications/Safari.app", false};
const HeatSource node{"tool:node", "node", std::nullopt, false};

// A finished spin-up of 30 s starting `start` seconds after 2001-01-01.
FanEvent finished(int n, double start) {
    // The shares add up to 1, and the levels, shares and watts are exact binary fractions, so
    // events can be compared with == after a round trip.
    return FanEvent{numbered(n), Date{start}, Date{start + 30}, 4200, 0.25, {Culprit{safari, 0.75, 6.5}, Culprit{node, 0.25, 2}}};
}

// A failed decode is recorded with its error text, but the caller goes on with an empty list. An
// ASSERT on the size before indexing keeps that list from being read out of range.
std::vector<FanEvent> decoded(std::string_view text) {
    const auto result = FanEventArchive::decode(text);
    EXPECT_TRUE(result.events) << result.error;
    return result.events.value_or(std::vector<FanEvent>{});
}

std::vector<int> ids(const std::vector<FanEvent>& events) {
    std::vector<int> out;
    // The shift binds tighter than the bitwise or, so bytes 1 and 44 give 256 + 44 = 300.
    for (const auto& e : events) out.push_back(e.id.bytes[14] << 8 | e.id.bytes[15]);
    return out;
}

// One spin-up object with the given "start" and "end" members (raw JSON, or empty to leave out).
std::string object(int n, const std::string& start, const std::string& end) {
    // "start" is appended before "end", which is not the sorted order the encoder writes, so
    // reading these objects also shows that key order does not matter.
    std::string text = R"({"culprits":[],"id":")" + numbered(n).uuidString() + R"(","peakLevel":0.5,"peakRPM":3000)";
    // The text goes in as it is: a date string must bring its own quotes, while 100 becomes a
    // number.
    if (!start.empty()) text += R"(,"start":)" + start;
    if (!end.empty()) text += R"(,"end":)" + end;
    return text + "}";
}

}  // namespace

TEST(FanEventArchive, WritesSortedKeysUpperCaseIdsAndISODatesInWholeSeconds) {
    FanEvent e = finished(0, 0);
    e.id = *UUID::fromString("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    // The fraction .75 tells cutting from rounding: the expected start is 22:49:05, where rounding
    // would give 22:49:06.
    e.start = Date::fromUnixSeconds(1781650145.75);
    e.end = Date::fromUnixSeconds(1781650175.2);
    const auto result = FanEventArchive::encode({e});
    ASSERT_TRUE(result.bytes) << result.error;
    // The whole text is compared, so key order, the lack of spaces and forms such as 2.0 and
    // 4200.0 are all pinned. A change to any of them fails here.
    EXPECT_EQ(*result.bytes,
              R"([{"culprits":[{"averageWatts":6.5,"share":0.75,"source":{"bundlePath":"/Applications/Safari.app",)"
              R"("isSystem":false,"key":"com.apple.Safari","name":"Safari"}},{"averageWatts":2.0,"share":0.25,)"
              R"("source":{"isSystem":false,"key":"tool:node","name":"node"}}],"end":"2026-06-16T22:49:35Z",)"
              R"("id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B","peakLevel":0.25,"peakRPM":4200.0,)"
              R"("start":"2026-06-16T22:49:05Z"}])");

    // Read back: the same event with dates to the whole second and an absent bundle path.
    const auto events = decoded(*result.bytes);
    ASSERT_EQ(events.size(), 1u);
    FanEvent expected = e;
    expected.start = Date::fromUnixSeconds(1781650145);
    expected.end = Date::fromUnixSeconds(1781650175);
    EXPECT_EQ(events[0], expected);
    EXPECT_FALSE(events[0].culprits[1].source.bundlePath);
}

TEST(FanEventArchive, WritesOnlyFinishedSpinUpsAndAtMostFifty) {
    FanEvent open = finished(99, 0);
    open.end.reset();
    EXPECT_EQ(FanEventArchive::encode({}).bytes, "[]");
    // A list of nothing but open spin-ups is a success with an empty array, not an error.
    EXPECT_EQ(FanEventArchive::encode({open, open}).bytes, "[]");

    // The open event comes first so that it would use up a place if the limit were applied before
    // filtering; 49 objects would then be left instead of 50.
    std::vector<FanEvent> events{open};
    // The starts repeat every seven events, so event 7 starts at 0 again. An encoder that sorted
    // by date would move it next to event 0 and break the id check below.
    for (int i = 0; i < 60; ++i) events.push_back(finished(i, 1000.0 * (i % 7)));  // starts out of order
    const auto result = FanEventArchive::encode(events);
    ASSERT_TRUE(result.bytes);
    // The first 50 finished ones, in the given order: parse without re-sorting.
    const auto document = json::parse(*result.bytes);
    ASSERT_EQ(document.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(document[i]["id"], numbered(i).uuidString());
}

TEST(FanEventArchive, EncodeFailsWholeOnNumbersOrDatesItCannotWrite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Four copies of one valid event, each spoiled in a single field, so every failure has one
    // cause.
    std::vector<FanEvent> bad(4, finished(1, 0));
    bad[0].peakRPM = nan;
    bad[1].culprits[1].averageWatts = inf;
    bad[2].start = Date{inf};
    bad[3].end = Date{1e12};  // beyond year 9999
    for (const auto& event : bad) {
        // The valid event goes first: if the encoder merely skipped the bad one, bytes would still
        // come back and the check would fail.
        const auto result = FanEventArchive::encode({finished(0, 0), event});
        EXPECT_FALSE(result.bytes);
        EXPECT_FALSE(result.error.empty());
    }
    // An open spin-up is never written, so its numbers do not matter.
    FanEvent open = bad[0];
    open.end.reset();
    EXPECT_TRUE(FanEventArchive::encode({open, finished(0, 0)}).bytes);
}

TEST(FanEventArchive, NamesThatAreNotUTF8AreWrittenWithReplacements) {
    FanEvent e = finished(1, 0);
    // The two names are broken in different ways: 0xFF can never occur in UTF-8, and 0xC3 opens a
    // two-byte sequence that is cut short. Each becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
    e.culprits[1].source = HeatSource{"tool:bad\xFF", "bad\xC3", std::nullopt, false};
    const auto result = FanEventArchive::encode({e});
    ASSERT_TRUE(result.bytes) << result.error;
    const auto events = decoded(*result.bytes);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].culprits[1].source.key, "tool:bad\xEF\xBF\xBD");
    EXPECT_EQ(events[0].culprits[1].source.name, "bad\xEF\xBF\xBD");
}

TEST(FanEventArchive, ReadsNewestFirstAndKeepsTheFiftyLatest) {
    std::vector<FanEvent> events;
    // The events run from oldest to newest. A decoder that cut to 50 before sorting would keep 0
    // to 49, whereas the latest fifty are 59 down to 10.
    for (int i = 0; i < 60; ++i) events.push_back(finished(i, 100.0 * i));
    // Joined from one-event documents, since one encode call would cap them at 50.
    std::string document = "[";
    for (int i = 0; i < 60; ++i) {
        const auto one = FanEventArchive::encode({events[i]}).bytes.value();
        // Dropping the first and last character removes the brackets of the one-event array and
        // leaves the bare object to be joined with commas.
        document += (i ? "," : "") + one.substr(1, one.size() - 2);
    }
    document += "]";
    const auto read = decoded(document);
    ASSERT_EQ(read.size(), 50u);
    EXPECT_EQ(ids(read).front(), 59);
    EXPECT_EQ(ids(read).back(), 10);
}

TEST(FanEventArchive, DropsUnfinishedAndBackwardSpinUpsAndKeepsDocumentOrderForEqualStarts) {
    const std::string t0 = R"("2001-01-01T00:00:00Z")", t1 = R"("2001-01-01T00:01:00Z")", t2 = R"("2001-01-01T00:02:00Z")";
    // Sorting newest first puts the t1 pair before the t0 pair, and within each pair the order of
    // the document must hold, which needs a stable sort. An end equal to the start counts as
    // finished.
    const auto events = decoded("[" + object(1, t0, "") + "," + object(2, t1, t0) + "," + object(3, t1, t1) + "," +
                                object(4, t0, t1) + "," + object(5, t1, t2) + "," + object(6, t0, t0) + "]");
    // 1 has no end, 2 ends before it starts; 3 and 5 share a start, as do 4 and 6.
    EXPECT_EQ(ids(events), (std::vector<int>{3, 5, 4, 6}));
    // Event 3 starts and ends at t1, so its duration is 0; the date passed in would matter only
    // for an open event.
    EXPECT_EQ(events[0].duration(Date{999}), 0);
}

TEST(FanEventArchive, ReadsOtherDateAndNumberForms) {
    struct Case {
        const char* what;
        std::string start, end;
        double expectedStart;
    };
    // Dates count seconds from 2001, so 00:01:40 is 100, and 01:01:40 at +01:00 is the same
    // moment. Each end lies after its start, since a backward event would be dropped before its
    // start could be compared.
    const Case cases[] = {
        {"seconds since 2001", "100", "130.5", 100},
        {"fraction kept", R"("2001-01-01T00:01:40.25Z")", R"("2001-01-01T00:02:00Z")", 100.25},
        {"offset applied", R"("2001-01-01T01:01:40+01:00")", R"("2001-01-01T00:02:00Z")", 100},
        {"lower case", R"("2001-01-01t00:01:40z")", R"("2001-01-01T00:02:00Z")", 100},
    };
    for (const auto& c : cases) {
        const auto events = decoded("[" + object(1, c.start, c.end) + "]");
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].start, Date{c.expectedStart}) << c.what;
    }
    // Lower-case ids, escaped slashes and whole numbers without a fraction.
    const auto events = decoded(
        R"([{"culprits":[{"averageWatts":2,"share":1,"source":{"bundlePath":"\/Applications\/A.app","isSystem":false,)"
        R"("key":"a","name":"A","extra":1}}],"end":"2001-01-01T00:00:10Z","id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)"
        R"("peakLevel":1,"peakRPM":3000,"start":"2001-01-01T00:00:00Z","unknown":[1,2]}])");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id.uuidString(), "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    EXPECT_EQ(events[0].culprits.at(0).source.bundlePath, "/Applications/A.app");
}

// Keys the log does not know are ignored, however deeply their values nest.
TEST(FanEventArchive, UnknownKeysMayHoldNestedValues) {
    const std::string plain = "[" + object(1, "100", "130") + "]";
    const std::string nested = std::string(300, '[') + R"({"a":{"b":[[1]]}})" + std::string(300, ']');
    std::string extended = plain;
    // The nested value lands in the middle of the object, so the reader must find exactly where it
    // ends to reach "peakLevel" and the members after it.
    extended.insert(extended.find(R"("peakLevel")"), R"("newer":)" + nested + ",");
    // Without this check, two failed decodes would both give empty lists and compare equal.
    ASSERT_EQ(decoded(plain).size(), 1u);
    EXPECT_EQ(decoded(extended), decoded(plain));
}

TEST(FanEventArchive, BlankBytesAreAnEmptyLog) {
    // Blank input succeeds with no events, unlike "null" or "{}", which are rejected as bad
    // documents.
    for (const char* blank : {"", "   \n", " \t\r\n"}) {
        const auto result = FanEventArchive::decode(blank);
        ASSERT_TRUE(result.events) << result.error;
        EXPECT_TRUE(result.events->empty());
    }
}

TEST(FanEventArchive, BadDocumentsFailWhole) {
    const std::string good = object(1, R"("2001-01-01T00:00:00Z")", R"("2001-01-01T00:00:10Z")");
    const std::string iso = R"("2001-01-01T00:00:00Z")";
    std::string withoutRPM = good;
    // 15 is the length of the removed text, comma included; it has to follow any change to the RPM
    // that object() writes.
    withoutRPM.replace(withoutRPM.find(R"(,"peakRPM":3000)"), 15, "");
    // Where a valid object precedes a bad one, the whole list must still fail instead of losing
    // one entry. Several objects have no end: being unfinished does not excuse their other errors,
    // so they must be rejected and not quietly dropped.
    const std::string cases[] = {
        "null",
        "{}",
        "\"[]\"",
        "[1]",
        "garbage",
        "\f[]",
        "[" + good,                                                  // truncated
        good.substr(0, good.size() / 2),
        "[" + good + "] x",
        "[" + good + "," + withoutRPM + "]",                         // one object lacks "peakRPM"
        "[" + good + "," + object(2, iso, "100") + "]",              // mixed date forms
        "[" + object(2, R"("yesterday")", "") + "]",
        "[" + object(2, "", iso) + "]",                              // no start
        R"([{"culprits":[],"id":"not-a-uuid","peakLevel":0,"peakRPM":0,"start":0}])",
        R"([{"culprits":{},"id":"00000000-0000-0000-0000-000000000000","peakLevel":0,"peakRPM":0,"start":0}])",
        R"([{"culprits":[{"share":1,"source":{"key":"a","name":"A","isSystem":false}}],)"
        R"("id":"00000000-0000-0000-0000-000000000000","peakLevel":0,"peakRPM":0,"start":0}])",
        R"([{"culprits":[],"id":"00000000-0000-0000-0000-000000000000","peakLevel":"1","peakRPM":0,"start":0}])",
        "[\"\xFF\"]",
        std::string(100, '[') + std::string(100, ']'),
    };
    for (const auto& text : cases) {
        const auto result = FanEventArchive::decode(text);
        EXPECT_FALSE(result.events) << text;
        EXPECT_FALSE(result.error.empty()) << text;
    }
    // The first attempt's error is the one reported.
    EXPECT_NE(FanEventArchive::decode("[" + withoutRPM + "]").error.find("peakRPM"), std::string::npos);
}

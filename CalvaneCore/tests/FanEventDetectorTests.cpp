/*
 * Feeds a detector made-up fan levels and app heat and checks the change each sample returns: a
 * spin-up starts, is updated by later samples and ends once the fans have stayed quiet long
 * enough. Time comes only from the dates and elapsed seconds passed in, so the order of the update
 * calls is the timeline and no clock is needed. Detectors are not shared between tests. The last
 * two tests cover the event type alone, its duration and its default JSON form.
 */
#include <gtest/gtest.h>

#include <limits>

#include "CalvaneCore/FanEventDetector.hpp"

using namespace calvane;

namespace {

using Change = FanEventDetector::Change;

// A fan whose level is rpm / 10000.
FanReading fanAt(double level, int index = 0) { return FanReading{index, level * 10000, 0, 10000, 0, false, {}}; }

// Heat is a rate that the detector weighs by the elapsed seconds: 3 over a 5 s sample counts as
// 15. The key doubles as the name, so a culprit can be checked by its key alone.
AppHeat app(const std::string& key, double heat) {
    return AppHeat{HeatSource{key, key, {}, false}, 0, 0, 0, heat, 0, {}};
}

UUID numbered(uint8_t n) {
    UUID id;
    id.bytes[15] = n;
    return id;
}

// A detector with the application's levels whose ids count up from 1.
FanEventDetector detector(double quietPeriod = 30) {
    // The counter lives inside the lambda, so every new detector starts again at id 1. A spin-up
    // opens at level 0.15 and counts as quiet below 0.08.
    return FanEventDetector(0.15, 0.08, quietPeriod, [n = uint8_t{0}]() mutable { return numbered(++n); });
}

Date at(double seconds) { return Date{seconds}; }

}  // namespace

TEST(FanEventDetector, OpensAtTheRiseLevelAndIsQuietOnlyBelowTheFallLevel) {
    struct Case {
        std::vector<double> levels;  // one sample each, 5 s apart
        std::optional<Change::Case> last;
        bool open;
    };
    // The gap between the two levels keeps a spin-up from flickering: 0.1 would not open one, but
    // it does keep an open one going.
    const Case cases[] = {
        {{}, std::nullopt, false},                              // no fans: level 0
        {{0.1499}, std::nullopt, false},
        {{0.15}, Change::started, true},                        // exactly the rise level
        {{0.15, 0.08}, Change::updated, true},                  // exactly the fall level is not quiet
        {{0.15, 0.1}, Change::updated, true},                   // between the levels it stays open
        {{0.15, 0.079}, Change::updated, true},                 // quiet, not yet for long
    };
    for (const auto& c : cases) {
        auto d = detector();
        std::optional<Change> change;
        double t = 0;
        // The loop below would make no call for an empty list, so this case sends one sample
        // without fans.
        if (c.levels.empty()) change = d.update(at(0), {}, {}, 5);
        for (const double level : c.levels) change = d.update(at(t += 5), {fanAt(level)}, {}, 5);
        // Presence is asserted first because the value is read only when there is a change; the
        // change compared is the one from the last sample.
        ASSERT_EQ(change.has_value(), c.last.has_value()) << c.levels.size();
        if (change) {
            EXPECT_EQ(change->value, *c.last);
        }
        EXPECT_EQ(d.current().has_value(), c.open);
    }
}

TEST(FanEventDetector, StartedEventCarriesIdPeaksAndCulprits) {
    auto d = detector();
    // The peaks come from the louder fan, 0.3 or 3000 rpm, though it is listed second. The five
    // apps cover two clear culprits, one below the minimum share, and heat of zero and below.
    const auto change = d.update(at(10), {fanAt(0.1, 0), fanAt(0.3, 1)},
                                 {app("a", 3), app("b", 1), app("c", 0.1), app("cold", 0), app("below", -2)}, 5);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->value, Change::started);
    const FanEvent& e = change->event;
    EXPECT_EQ(e.id, numbered(1));
    EXPECT_EQ(e.start, at(10));
    EXPECT_TRUE(e.isOngoing());
    EXPECT_EQ(e.peakRPM, 3000);
    EXPECT_EQ(e.peakLevel, 0.3);
    // Heat-seconds 15, 5 and 0.5: "c" has a share of 0.024, below the minimum.
    ASSERT_EQ(e.culprits.size(), 2u);
    EXPECT_EQ(e.culprits[0].source.key, "a");
    // The total of 20.5 still includes "c", so the listed shares add up to less than 1. The
    // negative heat of "below" is left out; counting its -10 would make the total 10.5.
    EXPECT_NEAR(e.culprits[0].share, 15 / 20.5, 1e-12);
    EXPECT_EQ(e.culprits[0].averageWatts, 3);
    EXPECT_EQ(e.culprits[1].source.key, "b");
    EXPECT_NEAR(e.culprits[1].share, 5 / 20.5, 1e-12);
    EXPECT_EQ(e.culprits[1].averageWatts, 1);
    EXPECT_EQ(d.current(), e);
}

TEST(FanEventDetector, EndsWhereTheFansWentQuietOnceTheQuietPeriodHasPassed) {
    auto d = detector();
    d.update(at(90), {fanAt(0.5)}, {}, 5);
    d.update(at(95), {fanAt(0.6, 0), fanAt(0.2, 1)}, {}, 5);
    // A loud sample has no quiet start to report.
    EXPECT_FALSE(d.update(at(97), {fanAt(0.5)}, {}, 2)->quietSince);
    // The last pass, at 125, is 25 s after the fans went quiet, still short of the 30 s period.
    for (double t = 100; t <= 125; t += 5) {
        const auto change = d.update(at(t), {fanAt(0.05)}, {}, 5);
        ASSERT_TRUE(change);
        EXPECT_EQ(change->value, Change::updated) << t;
        EXPECT_EQ(change->quietSince, at(100)) << "where it ends unless the fans rise again";
        EXPECT_EQ(d.quietSince(), at(100));
    }
    // 130 - 100 reaches the period exactly, and that is enough. The end is dated back to 100, so
    // the quiet wait does not count towards the duration: 100 - 90 = 10.
    const auto change = d.update(at(130), {fanAt(0.05)}, {}, 5);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->value, Change::ended);
    EXPECT_EQ(change->event.end, at(100));
    EXPECT_EQ(change->event.peakRPM, 6000);
    EXPECT_EQ(change->event.peakLevel, 0.6);
    EXPECT_EQ(change->event.duration(at(999)), 10);
    EXPECT_FALSE(d.current());
    // The same level of 0.1 would have kept an open spin-up alive, so getting no change shows that
    // the detector is idle.
    EXPECT_FALSE(d.update(at(135), {fanAt(0.1)}, {}, 5));  // idle again, below the rise level
}

TEST(FanEventDetector, ALouderSampleRestartsTheQuietPeriod) {
    auto d = detector();
    d.update(at(95), {fanAt(0.5)}, {}, 5);
    for (double t = 100; t <= 110; t += 5) d.update(at(t), {fanAt(0.05)}, {}, 5);
    // 0.09 is below the rise level but not below the fall level, which is enough to cancel the
    // quiet run that began at 100.
    d.update(at(115), {fanAt(0.09)}, {}, 5);
    // The old run would have ended the spin-up at 130. The new one begins at 120, so 145 is still
    // an update, and 150 ends it with the date 120.
    for (double t = 120; t <= 145; t += 5) EXPECT_EQ(d.update(at(t), {fanAt(0.05)}, {}, 5)->value, Change::updated) << t;
    const auto change = d.update(at(150), {fanAt(0.05)}, {}, 5);
    EXPECT_EQ(change->value, Change::ended);
    EXPECT_EQ(change->event.end, at(120));
}

TEST(FanEventDetector, QuietPeriodOfZeroEndsAtTheFirstQuietSample) {
    auto d = detector(0);
    d.update(at(0), {fanAt(0.5)}, {}, 5);
    // With no waiting time, the sample that turns quiet also ends the spin-up, and both carry the
    // same date.
    const auto change = d.update(at(5), {fanAt(0)}, {}, 5);
    EXPECT_EQ(change->value, Change::ended);
    EXPECT_EQ(change->event.end, at(5));
}

TEST(FanEventDetector, CulpritsAreCappedAndFiltered) {
    struct Case {
        int maximumCulprits;
        double minimumShare;
        std::vector<std::string> expected;
    };
    // In the first row "d" passes the minimum share with 0.1 and is cut only by the limit of
    // three. In the last row the limit has room, but "c" falls short with 0.2. A negative limit
    // acts like zero.
    const Case cases[] = {
        {3, 0.05, {"a", "b", "c"}},  // shares 0.4, 0.3, 0.2, 0.1
        {1, 0.05, {"a"}},
        {0, 0.05, {}},
        {-1, 0.05, {}},
        {3, 0.25, {"a", "b"}},
    };
    for (const auto& c : cases) {
        auto d = detector();
        // The limits are set before the first sample, since the culprits are already worked out in
        // the event that sample opens.
        d.maximumCulprits = c.maximumCulprits;
        d.minimumShare = c.minimumShare;
        // The apps are passed out of order, so the expected lists also check the ranking by heat.
        const auto change = d.update(at(0), {fanAt(1)}, {app("d", 1), app("b", 3), app("a", 4), app("c", 2)}, 2);
        std::vector<std::string> keys;
        for (const auto& culprit : change->event.culprits) keys.push_back(culprit.source.key);
        EXPECT_EQ(keys, c.expected) << c.maximumCulprits;
    }
}

TEST(FanEventDetector, AccumulatesOnlyValidIntervalsAndAveragesOverAtLeastOneSecond) {
    auto d = detector();
    d.update(at(0), {fanAt(1)}, {app("a", 4)}, 0.5);
    // Elapsed 0.5 s: heat-seconds 2 over 1 s, not over 0.5 s.
    EXPECT_EQ(d.current()->culprits.at(0).averageWatts, 2);
    // A sample with an unusable interval still yields an update, but it adds neither heat nor
    // time. Otherwise "b", with its heat of 100, would show up as a culprit or the average of "a"
    // would move.
    for (const double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const auto change = d.update(at(1), {fanAt(1)}, {app("a", 4), app("b", 100)}, bad);
        ASSERT_TRUE(change) << bad;
        EXPECT_EQ(change->value, Change::updated);
        ASSERT_EQ(change->event.culprits.size(), 1u) << bad;
        EXPECT_EQ(change->event.culprits[0].averageWatts, 2) << bad;
    }
    // Later samples keep adding to the same spin-up: 2 + 4 × 2 = 10 heat-seconds over 2.5 s.
    EXPECT_EQ(d.update(at(2), {fanAt(1)}, {app("a", 4)}, 2)->event.culprits.at(0).averageWatts, 4);
}

TEST(FanEventDetector, ANewSpinUpStartsWithFreshSums) {
    // A quiet period of zero lets one quiet sample close the first spin-up, so the next loud one
    // opens a second.
    auto d = detector(0);
    d.update(at(0), {fanAt(1)}, {app("old", 50)}, 5);
    EXPECT_EQ(d.update(at(5), {fanAt(0)}, {app("old", 50)}, 5)->event.culprits.at(0).source.key, "old");
    const auto change = d.update(at(10), {fanAt(1)}, {app("new", 1)}, 5);
    // The second id shows that one is drawn per spin-up and not per sample.
    EXPECT_EQ(change->event.id, numbered(2));
    ASSERT_EQ(change->event.culprits.size(), 1u);
    EXPECT_EQ(change->event.culprits[0].source.key, "new");
    // "old" had gathered at least 250 heat-seconds against 5 for "new"; had they been kept, the
    // share would be far below 1.
    EXPECT_EQ(change->event.culprits[0].share, 1);
}

TEST(FanEventDetector, FinishClosesTheOpenSpinUp) {
    struct Case {
        bool quieting;  // quiet since 110
        double finishAt, expectedEnd;
    };
    // The end is the earlier of the given date and the quiet start, but not before the spin-up's
    // start at 100. With quiet since 110, finishing at 150 gives 110 and at 105 gives 105;
    // finishing at 50 is raised to 100.
    const Case cases[] = {
        {false, 150, 150},  // active: at the given date
        {true, 150, 110},   // quieting: where the fans went quiet
        {true, 105, 105},   // quieting, but the given date is earlier
        {false, 50, 100},   // never before the start
    };
    for (const auto& c : cases) {
        auto d = detector();
        d.update(at(100), {fanAt(1)}, {app("a", 1)}, 5);
        if (c.quieting) d.update(at(110), {fanAt(0)}, {app("a", 1)}, 5);
        // Copied before finish(), because current() is empty afterwards. Closing must not change
        // the culprits.
        const auto culprits = d.current()->culprits;
        const auto event = d.finish(at(c.finishAt));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->end, at(c.expectedEnd)) << c.finishAt;
        EXPECT_EQ(event->culprits, culprits);
        EXPECT_FALSE(d.current());
        // A second finish has nothing to close and returns no event.
        EXPECT_FALSE(d.finish(at(200)));
        // Nothing of the closed spin-up carries over: a quiet sample stays idle.
        EXPECT_FALSE(d.update(at(200), {fanAt(0)}, {}, 5));
    }
}

TEST(FanEvent, DurationGrowsWhileOpen) {
    FanEvent e{numbered(1), at(100), std::nullopt, 0, 0, {}};
    EXPECT_TRUE(e.isOngoing());
    EXPECT_EQ(e.duration(at(110)), 10);
    EXPECT_EQ(e.duration(at(130)), 30);
    e.end = at(90);
    EXPECT_FALSE(e.isOngoing());
    // Once an end is set, the date passed in no longer matters. The result is not held at zero: 90
    // - 100 gives -10.
    EXPECT_EQ(e.duration(at(130)), -10);
}

TEST(FanEvent, DefaultJSONFormHasSecondsAndLeavesOutAnOpenEnd) {
    const FanEvent open{numbered(0xab), at(12.5), std::nullopt, 3000, 0.5,
                        {Culprit{HeatSource{"tool:node", "node", {}, false}, 1, 2}}};
    // Unlike the archive's text, this form does not sort its keys and writes dates as seconds with
    // their fraction. The start of 12.5 therefore survives the round trip, where the archive would
    // cut it to a whole second.
    const std::string text = json::serialize(json::encode(open));
    EXPECT_EQ(text,
              R"({"id":"00000000-0000-0000-0000-0000000000AB","start":12.5,"peakRPM":3000.0,"peakLevel":0.5,)"
              R"("culprits":[{"source":{"key":"tool:node","name":"node","isSystem":false},"share":1.0,"averageWatts":2.0}]})");
    EXPECT_EQ(json::decode<FanEvent>(json::parse(text)), open);
    FanEvent closed = open;
    closed.end = at(20);
    // This round trip stays in JSON values without going through text, and covers an event that
    // has an end.
    EXPECT_EQ(json::decode<FanEvent>(json::encode(closed)), closed);
}

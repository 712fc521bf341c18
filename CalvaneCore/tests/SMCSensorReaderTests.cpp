/*
 * Drives the sensor reader and its parts against an in-memory key source that counts and logs what
 * it is asked for. Tests set keys, sample the reader and compare readings as well as numbers of
 * requests, because the reader keeps state between samples: learned resting speeds, the sensor
 * keys it found and the walks it has made. Order inside a test therefore matters, since one sample
 * can change what the next returns. Where pacing counts, a local variable stands in for the clock
 * and the test moves it by hand.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CalvaneCore/SMCSensorReader.hpp"
#include "SMCTestSupport.hpp"

using namespace calvane;
using namespace calvane::testing;

namespace {

// The count in FNum and the fans whose keys exist are set apart, so a test can make them disagree.
// Fan i turns at 2000 + i, which tells the fans apart in the results.
std::shared_ptr<MemoryKeySource> fanSource(int fanNumber, int fansPresent) {
    auto source = std::make_shared<MemoryKeySource>();
    source->set("FNum", ui8(fanNumber));
    for (int i = 0; i < fansPresent; ++i) {
        const std::string f = "F" + std::to_string(i);
        source->set(f + "Ac", fpe2(2000 + i));
        source->set(f + "Mn", fpe2(1200));
        source->set(f + "Mx", fpe2(6000));
        source->set(f + "Tg", fpe2(2500));
    }
    return source;
}

std::vector<int> indices(const std::vector<FanReading>& fans) {
    std::vector<int> result;
    for (const auto& f : fans) result.push_back(f.index);
    return result;
}

}  // namespace

TEST(SMCSensorReader, FanCountComesFromFNum) {
    struct Case {
        std::optional<SMCValue> fnum;
        std::vector<int> expected;
    };
    // No count, a negative one (si8 0xFF is -1) and a type that is not a number give no fans. Ten
    // fans have keys, yet 12 in FNum yields eight, because the count is capped there. A fraction
    // is cut off, so 2.9 means two.
    const Case cases[] = {
        {std::nullopt, {}},
        {ui8(0), {}},
        {SMCValue{"si8 ", {0xFF}}, {}},
        {SMCValue{"ch8*", {0x02}}, {}},
        {ui8(2), {0, 1}},
        {ui8(12), {0, 1, 2, 3, 4, 5, 6, 7}},
        {flt(2.9), {0, 1}},
    };
    for (const auto& c : cases) {
        auto source = fanSource(0, 10);
        if (c.fnum) source->set("FNum", *c.fnum);
        else source->remove("FNum");
        SMCSensorReader reader(source, HardwarePlatform::appleSilicon);
        EXPECT_EQ(indices(reader.fans()), c.expected);
    }
}

TEST(SMCSensorReader, FanKeysReadInOrderWithGapsAndFallbacks) {
    auto source = fanSource(4, 4);
    // Without an actual speed the fan is dropped, but later fans keep their own index, so the
    // result is 0, 2, 3. A missing minimum reads 0, and a missing target takes the actual speed,
    // 2002 for fan 2.
    source->remove("F1Ac");
    source->remove("F2Mn");
    source->remove("F2Tg");
    source->set("F3Ac", SMCValue{"sp78", {0xFF, 0x00}});  // -1 RPM reads as 0
    SMCSensorReader reader(source, HardwarePlatform::appleSilicon);
    // Cleared so that the log holds just what fans() asks for. The other F1 keys are expected in
    // it although F1Ac is gone, since a missing speed does not shorten the request.
    source->asked.clear();
    const auto fans = reader.fans();
    // Every fan's keys go to the source in one request, each fan's in the order Ac, Mn, Mx, Tg.
    EXPECT_EQ(source->asked, (std::vector<std::string>{"FNum", "F0Ac", "F0Mn", "F0Mx", "F0Tg", "F1Ac", "F1Mn", "F1Mx",
                                                       "F1Tg", "F2Ac", "F2Mn", "F2Mx", "F2Tg", "F3Ac", "F3Mn", "F3Mx",
                                                       "F3Tg"}));
    EXPECT_EQ(source->valuesCalls, 1);
    ASSERT_EQ(indices(fans), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(fans[0], (FanReading{0, 2000, 1200, 6000, 2500, false, std::nullopt}));
    EXPECT_EQ(fans[1], (FanReading{2, 2002, 0, 6000, 2002, false, std::nullopt}));
    EXPECT_EQ(fans[2].rpm, 0);
}

TEST(SMCSensorReader, SpeedRangeOfOneKey) {
    struct Case {
        double actual;
        std::optional<double> rpm;  // absent: the fan is left out
    };
    // Speeds count strictly between -100 and 20000, and negative ones within that read as 0: -99.5
    // gives 0, -100 gives no fan.
    const Case cases[] = {{-50, 0}, {-99.5, 0}, {-100, std::nullopt}, {20000, std::nullopt}, {19999, 19999}, {0, 0}};
    for (const auto& c : cases) {
        auto source = fanSource(1, 1);
        source->set("F0Ac", flt(c.actual));
        SMCSensorReader reader(source, HardwarePlatform::appleSilicon);
        const auto fans = reader.fans();
        if (c.rpm) {
            // Must stop here on an empty list, as the next check reads its first fan.
            ASSERT_EQ(fans.size(), 1u) << c.actual;
            EXPECT_EQ(fans[0].rpm, *c.rpm);
        } else {
            EXPECT_TRUE(fans.empty()) << c.actual;
        }
    }
    // A minimum that gives no speed reads 0; a target that gives no speed reads as the actual speed.
    auto source = fanSource(1, 1);
    source->set("F0Mn", flt(-200));
    source->set("F0Tg", flt(25000));
    SMCSensorReader reader(source, HardwarePlatform::appleSilicon);
    EXPECT_EQ(reader.fans()[0], (FanReading{0, 2000, 0, 6000, 2000, false, std::nullopt}));
}

TEST(RestingSpeed, LearnsASteadyWindowAndRisesSlowly) {
    RestingSpeed r;
    EXPECT_EQ(r.observe(1300, 1200, 6000), 1300);
    EXPECT_EQ(r.observe(1310, 1200, 6000), 1310);  // before settling: the latest sample
    EXPECT_FALSE(r.settled);
    // The third sample settles the value at the middle of 1300, 1310 and 1320.
    EXPECT_EQ(r.observe(1320, 1200, 6000), 1310);
    EXPECT_TRUE(r.settled);
    for (int i = 0; i < 2; ++i) r.observe(1400, 1200, 6000);
    // Upward moves are slow: three samples at 1400 lift 1310 by just 5. Downward moves are not
    // held back, as three at 1250 take it from 1315 straight to 1250. A busy spell thus hardly
    // shifts the learned idle speed.
    EXPECT_EQ(r.observe(1400, 1200, 6000), 1315);
    for (int i = 0; i < 2; ++i) r.observe(1250, 1200, 6000);
    EXPECT_EQ(r.observe(1250, 1200, 6000), 1250);

    // A sample far above the range is capped at minimum + allowance; an unsteady window keeps the learned value.
    EXPECT_EQ(RestingSpeed::allowance(1200, 6000), 480);
    EXPECT_EQ(RestingSpeed::allowance(1200, 2000), 300);
    EXPECT_EQ(RestingSpeed::allowance(std::numeric_limits<double>::quiet_NaN(), 2000), 300);
    EXPECT_EQ(r.observe(3000, 1200, 6000), 1250);
    // 1200 + 480 = 1680 goes into the window in place of 3000, still too far from the 1250s to
    // count as steady.
    EXPECT_EQ(r.recent.back(), 1680);

    // Below 0.9 x minimum the window empties and the learned value stays.
    EXPECT_EQ(r.observe(1000, 1200, 6000), 1250);
    EXPECT_TRUE(r.recent.empty());
    RestingSpeed fresh;
    // With nothing learned yet, a sample under 0.9 x 1200 = 1080 gives no value at all; 1100 lies
    // above that and counts.
    EXPECT_EQ(fresh.observe(0.5, 1200, 6000), std::nullopt);
    EXPECT_EQ(fresh.observe(1000, 1200, 6000), std::nullopt);
    EXPECT_EQ(fresh.observe(1100, 1200, 6000), 1200);  // raised to the minimum
}

TEST(SMCSensorReader, LearnsRestingSpeedOnlyForFansThatIdleAtMinimum) {
    auto source = fanSource(1, 1);
    // Both readers share the source but learn apart, so the same samples teach the Intel one and
    // leave the other with nothing.
    SMCSensorReader silicon(source, HardwarePlatform::appleSilicon);
    SMCSensorReader intel(source, HardwarePlatform::intel);
    EXPECT_EQ(silicon.fanRest(), FanRest::stops);
    EXPECT_EQ(intel.fanRest(), FanRest::turnsSlowly);
    std::optional<double> learned;
    for (const double rpm : {1300.0, 1310.0, 1320.0}) {
        source->set("F0Ac", fpe2(rpm));
        EXPECT_EQ(silicon.fans()[0].restingRPM, std::nullopt);
        const auto fan = intel.fans()[0];
        EXPECT_TRUE(fan.idlesAtMinimum);
        learned = fan.restingRPM;
    }
    EXPECT_EQ(learned, 1310);
    EXPECT_TRUE(silicon.restingSpeeds().empty());
    EXPECT_TRUE(intel.restingSpeeds().at(0).settled);
    // A desktop Apple-silicon Mac idles at its minimum when told so.
    SMCSensorReader desktop(source, HardwarePlatform::appleSilicon, FanRest::turnsSlowly);
    // A new reader starts unsettled, so its first sample, the 1320 still in the source, is its
    // resting speed.
    EXPECT_EQ(desktop.fans()[0].restingRPM, 1320);
}

TEST(SMCSensorReader, DiscoveryWalksKeysAtMostThreeTimes) {
    auto source = fanSource(1, 1);
    source->set("TH0P", flt(40));
    SMCSensorReader reader(source, HardwarePlatform::appleSilicon);
    // Asking for the keys does not start a walk; taking temperatures does.
    EXPECT_EQ(reader.temperatureKeys(), SMCSensorReader::TemperatureKeys{});
    EXPECT_EQ(source->allKeysCalls, 0);
    // TH0P is no CPU or GPU key on this platform, so five samples in a row find nothing and the
    // quick tries end at three.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reader.temperatures(), TemperatureReading{});
    EXPECT_EQ(source->allKeysCalls, 3);
    EXPECT_EQ(reader.discoveryAttempts(), 3);

    // A sensor that turns plausible before the third walk is found then and never walked for again.
    auto late = std::make_shared<MemoryKeySource>(MemoryKeySource{{"Tp01", flt(200)}});
    SMCSensorReader lateReader(late, HardwarePlatform::appleSilicon);
    lateReader.temperatures();
    // 200 is past the upper limit, so the first walk keeps nothing and the second, at 50, keeps
    // Tp01. The later 140 empties the reading without dropping the key, which is why the walk
    // count stays at 2.
    late->set("Tp01", flt(50));
    EXPECT_EQ(lateReader.temperatures().cpu, 50);
    late->set("Tp01", flt(140));
    EXPECT_EQ(lateReader.temperatures().cpu, std::nullopt);  // plausibility holds at every reading
    EXPECT_EQ(late->allKeysCalls, 2);
    EXPECT_EQ(lateReader.temperatureKeys().cpu, std::vector<std::string>{"Tp01"});
}

TEST(SMCSensorReader, DiscoveryKeepsTryingSlowlyWhileNoSensorIsFound) {
    // The temperature keys fail for the first samples, then read.
    auto source = std::make_shared<MemoryKeySource>(MemoryKeySource{{"Tp01", flt(300)}});
    double now = 1000;
    // The clock lambda holds now by reference, so changing the variable moves the reader's time.
    SMCSensorReader reader(source, HardwarePlatform::appleSilicon, std::nullopt, [&] { return now; });
    // The three quick walks fall at 1000, 1002 and 1004, and the loop leaves now at 1006.
    for (int i = 0; i < 3; ++i, now += 2) EXPECT_EQ(reader.temperatures().cpu, std::nullopt);
    EXPECT_EQ(source->allKeysCalls, 3);
    source->set("Tp01", flt(45));
    // Not before a minute has passed since the last walk, which was at 1004.
    for (; now < 1064; now += 2) EXPECT_EQ(reader.temperatures().cpu, std::nullopt) << now;
    EXPECT_EQ(source->allKeysCalls, 3);
    EXPECT_EQ(reader.temperatures().cpu, 45) << "at 1064";
    EXPECT_EQ(source->allKeysCalls, 4);
    now += 120;
    reader.temperatures();
    EXPECT_EQ(source->allKeysCalls, 4) << "found: never walked for again";

    // A clock that went back walks at once and counts the minute from there.
    auto none = std::make_shared<MemoryKeySource>(MemoryKeySource{{"TH0P", flt(40)}});
    now = 500;
    SMCSensorReader empty(none, HardwarePlatform::appleSilicon, std::nullopt, [&] { return now; });
    for (int i = 0; i < 3; ++i) empty.temperatures();
    now = 400;
    empty.temperatures();
    EXPECT_EQ(none->allKeysCalls, 4);
    // This is 59 after the walk at 400, one short of a minute. A reader still measuring from 500
    // would see the clock as gone back again and walk a fifth time.
    now = 459;
    empty.temperatures();
    EXPECT_EQ(none->allKeysCalls, 4);
}

// A walk cut short by a failed exchange may lack sensors: the reader uses what it found and
// walks again at later samples (at the usual pace) until a walk gets through all the keys.
TEST(SMCSensorReader, AWalkCutShortIsWalkedAgainUntilOneListsEveryKey) {
    auto source = std::make_shared<MemoryKeySource>(
        MemoryKeySource{{"Tp01", flt(40)}, {"Tp02", flt(50)}, {"Tg01", flt(45)}, {"Tp03", flt(60)}});
    double now = 1000;
    SMCSensorReader reader(source, HardwarePlatform::appleSilicon, std::nullopt, [&] { return now; });
    // The walk breaks off after Tp01 and Tp02, so the CPU already reads 50 while the GPU has no
    // sensor yet.
    source->walkCutAfter = 2;
    EXPECT_EQ(reader.temperatures(), (TemperatureReading{50, std::nullopt}));
    // A walk cut shorter keeps the sensors of the one that found more.
    source->walkCutAfter = 1;
    now += 2;
    EXPECT_EQ(reader.temperatures(), (TemperatureReading{50, std::nullopt}));
    EXPECT_EQ(reader.temperatureKeys().cpu, (std::vector<std::string>{"Tp01", "Tp02"}));
    source->walkCutAfter = 3;
    now += 2;
    EXPECT_EQ(reader.temperatures(), (TemperatureReading{50, 45}));
    EXPECT_EQ(source->allKeysCalls, 3);
    // The quick tries are spent: the next walk comes a minute after the last.
    source->walkCutAfter.reset();
    // The last walk was at 1004, so 1062 is too early; two more seconds make the minute.
    now += 58;
    EXPECT_EQ(reader.temperatures(), (TemperatureReading{50, 45}));
    EXPECT_EQ(source->allKeysCalls, 3);
    now += 2;
    // The full walk adds Tp03, which at 60 becomes the hottest CPU sensor.
    EXPECT_EQ(reader.temperatures(), (TemperatureReading{60, 45}));
    EXPECT_EQ(source->allKeysCalls, 4);
    // Every key listed: never walked for again.
    now += 600;
    reader.temperatures();
    EXPECT_EQ(source->allKeysCalls, 4);
    EXPECT_EQ(reader.temperatureKeys(), (SMCSensorReader::TemperatureKeys{{"Tp01", "Tp02", "Tp03"}, {"Tg01"}}));
}

TEST(SMCSensorReader, DiscoveryThinsEachListTo24Keys) {
    auto source = std::make_shared<MemoryKeySource>();
    std::vector<std::string> cpuNames;
    for (int i = 0; i < 30; ++i) {
        // i / 10 picks the letter and i % 10 the digit, giving TpA0 to TpC9 with temperatures
        // rising from 40 to 69.
        const std::string name = std::string("Tp") + static_cast<char>('A' + i / 10) + static_cast<char>('0' + i % 10);
        cpuNames.push_back(name);
        source->set(name, flt(40 + i));
    }
    // Exactly 24 names, Tga0 to Tgx0, so this list is at the limit and loses none.
    for (int i = 0; i < 24; ++i) source->set(std::string("Tg") + static_cast<char>('a' + i) + "0", flt(30));
    // At 90 it would be the GPU maximum if it counted, so the expected 30 shows that it does not.
    source->set("Tg!", flt(90));  // three characters: no kind
    SMCSensorReader reader(source, HardwarePlatform::appleSilicon);
    EXPECT_EQ(reader.temperatures(), (TemperatureReading{68, 30}));  // the 30th key (69) is thinned away
    const auto keys = reader.temperatureKeys();
    ASSERT_EQ(keys.cpu.size(), 24u);
    EXPECT_EQ(keys.gpu.size(), 24u);
    // Kept keys are spread over the list: slot n takes index n * 30 / 24 rounded down, so slot 4
    // takes 5 and slot 23 takes 28. Indexes 4, 9, 14, 19, 24 and 29 fall out, where a plain cut at
    // 24 would lose the last six.
    const std::vector<std::string> firstKept(keys.cpu.begin(), keys.cpu.begin() + 6);
    EXPECT_EQ(firstKept, (std::vector<std::string>{cpuNames[0], cpuNames[1], cpuNames[2], cpuNames[3], cpuNames[5],
                                                   cpuNames[6]}));
    EXPECT_EQ(keys.cpu.back(), cpuNames[28]);
    // Later samples read only the kept sensors.
    source->valueCalls = 0;
    source->valuesCalls = 0;
    reader.temperatures();
    EXPECT_EQ(source->valueCalls, 48);
    EXPECT_EQ(source->valuesCalls, 1);  // the CPU's and the GPU's sensors in one request
    EXPECT_EQ(source->allKeysCalls, 1);
}

TEST(SMCSensorReader, PlausibleTemperaturesByPlatform) {
    struct Case {
        HardwarePlatform platform;
        const char* key;
        double celsius;
        bool plausible;
    };
    // The lower limit of 5 is itself plausible, the upper one is not: 130 for Apple silicon and
    // 128 for Intel.
    const Case cases[] = {
        {HardwarePlatform::appleSilicon, "Tp01", 129.9, true}, {HardwarePlatform::appleSilicon, "Tp01", 130, false},
        {HardwarePlatform::appleSilicon, "Tp01", 5, true},     {HardwarePlatform::appleSilicon, "Tp01", 4.9, false},
        {HardwarePlatform::intel, "TC0P", 128, false},         {HardwarePlatform::intel, "TC0P", 127.9, true},
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<MemoryKeySource>(MemoryKeySource{{c.key, flt(c.celsius)}});
        SMCSensorReader reader(source, c.platform);
        EXPECT_EQ(reader.temperatures().cpu.has_value(), c.plausible) << c.key << " " << c.celsius;
    }
}

TEST(SMCSensorLayout, ClassifiesTemperatureKeys) {
    using Kind = SMCSensorLayout::TemperatureKind;
    struct Case {
        HardwarePlatform platform;
        const char* key;
        std::optional<Kind> kind;
    };
    const auto silicon = HardwarePlatform::appleSilicon;
    const auto intel = HardwarePlatform::intel;
    // Length is counted in characters, not bytes: TC with one two-byte letter is three characters
    // in four bytes and matches nothing, while Tp with that letter and a 1 is four characters and
    // counts as CPU. That last literal is split because the 1 would otherwise be read as part of
    // the hex escape. TCGC is a GPU key in spite of its TC start, and the same name can have a
    // kind on one platform and none on the other.
    const Case cases[] = {
        {intel, "TC0P", Kind::cpu},   {intel, "TC1c", Kind::cpu},   {intel, "TG0D", Kind::gpu},
        {intel, "TCGC", Kind::gpu},   {intel, "TCXC", Kind::cpu},   {intel, "TCMX", Kind::cpu},
        {intel, "TGDF", Kind::gpu},   {intel, "TG1p", Kind::gpu},   {intel, "TC0X", std::nullopt},
        {intel, "TH0P", std::nullopt}, {intel, "TG0c", std::nullopt}, {intel, "Tp01", std::nullopt},
        {intel, "TC0PP", std::nullopt}, {intel, "TC\xC3\xA9", std::nullopt}, {intel, "", std::nullopt},
        {silicon, "Tp01", Kind::cpu}, {silicon, "Te05", Kind::cpu}, {silicon, "Ts0P", Kind::cpu},
        {silicon, "Tg0f", Kind::gpu}, {silicon, "TC0P", std::nullopt}, {silicon, "Tp0", std::nullopt},
        {silicon, "Tp\xC3\xA9" "1", Kind::cpu},
    };
    for (const auto& c : cases) {
        const auto layout = SMCSensorLayout::forPlatform(c.platform);
        EXPECT_EQ(layout.temperatureKind(c.key), c.kind) << c.key;
    }
    EXPECT_EQ(SMCSensorLayout::forPlatform(intel).plausibleTemperatures, (SMCSensorLayout::Range{5, 128}));
}

TEST(SMCSensorReader, PowerGroups) {
    struct Case {
        HardwarePlatform platform;
        std::vector<std::pair<std::string, SMCValue>> keys;
        SMCPower expected;
    };
    const auto intel = HardwarePlatform::intel;
    // System power must be above 0 and under 1000, while CPU power may be 0. For the CPU the first
    // key that decodes decides: PCPC at 600 is refused and PCPT does not step in, whereas an
    // undecodable PCPC passes the turn to PCPT. GPU power adds PCPG and PG0R, 5 + 3 = 8, and PGTR
    // serves when they give nothing usable, such as -1.
    const Case cases[] = {
        {intel, {{"PSTR", flt(0)}}, {}},
        {intel, {{"PSTR", flt(1000)}}, {}},
        {intel, {{"PSTR", flt(999)}}, {999, std::nullopt, std::nullopt}},
        {intel, {{"PSTR", SMCValue{"ch8*", {1}}}}, {}},
        {intel, {{"PCPC", flt(600)}, {"PCPT", flt(20)}}, {}},
        {intel, {{"PCPT", flt(20)}}, {std::nullopt, 20, std::nullopt}},
        {intel, {{"PCPC", SMCValue{"ch8*", {1}}}, {"PCPT", flt(20)}}, {std::nullopt, 20, std::nullopt}},
        {intel, {{"PC0R", flt(0)}}, {std::nullopt, 0, std::nullopt}},
        {intel, {{"PCPG", flt(5)}, {"PG0R", flt(3)}}, {std::nullopt, std::nullopt, 8}},
        {intel, {{"PGTR", flt(4)}}, {std::nullopt, std::nullopt, 4}},
        {intel, {{"PCPG", flt(-1)}, {"PGTR", flt(4)}}, {std::nullopt, std::nullopt, 4}},
        {HardwarePlatform::appleSilicon, {{"PSTR", flt(20)}, {"PCPT", flt(20)}, {"PCPG", flt(5)}}, {20, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<MemoryKeySource>();
        for (const auto& [k, v] : c.keys) source->set(k, v);
        SMCSensorReader reader(source, c.platform);
        // The first key labels a failure, so a case needs at least one key.
        EXPECT_EQ(reader.power(), c.expected) << c.keys.front().first;
    }
}

TEST(SMCSensorReader, PowerKeysNameTheFirstKeyAnsweredInEachGroup) {
    auto source = std::make_shared<MemoryKeySource>(MemoryKeySource{
        {"PGTR", flt(4)}, {"PCTR", SMCValue{"ch8*", {}}}, {"PC0R", flt(4)}, {"PSTR", flt(30)}});
    // A key counts as answered by being there, even if its value does not decode: PCTR is named
    // and PC0R is not. The names follow the order system, CPU, GPU, not the order in which the
    // source was filled.
    EXPECT_EQ(SMCSensorReader(source, HardwarePlatform::intel).powerKeys(),
              (std::vector<std::string>{"PSTR", "PCTR", "PGTR"}));
    EXPECT_EQ(SMCSensorReader(source, HardwarePlatform::appleSilicon).powerKeys(), std::vector<std::string>{"PSTR"});
    EXPECT_TRUE(SMCSensorReader(std::make_shared<MemoryKeySource>(), HardwarePlatform::intel).powerKeys().empty());
}

TEST(SMCSensorReader, WithoutASourceReadsNothing) {
    // A null source is a valid argument: readings come back empty, so callers need no separate
    // path for a machine without one.
    SMCSensorReader reader(nullptr, HardwarePlatform::intel);
    EXPECT_TRUE(reader.fans().empty());
    EXPECT_EQ(reader.temperatures(), TemperatureReading{});
    EXPECT_EQ(reader.power(), SMCPower{});
    EXPECT_TRUE(reader.powerKeys().empty());
}

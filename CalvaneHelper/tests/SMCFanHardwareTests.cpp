/*
 * Checks how SMCFanHardware turns the controller's keys into fans, speeds, die temperatures, holds
 * and releases. A test fills a KeyTableSMC with keys, builds the hardware over a connection and
 * makes its calls, then compares the results with the table's values, its record of requests and
 * the sleeps asked for. Tests that look at writes clear that record after construction, so that it
 * holds just the call under test. The last test puts the whole service on top and drives it with a
 * manual clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>

#include "CalvaneCore/FanControlWire.hpp"
#include "CalvaneHelper/FanControlService.hpp"
#include "CalvaneHelper/SMCFanHardware.hpp"
#include "Platform/Dispatch/VirtualDispatch.hpp"
#include "CalvaneHelper/tests/KeyTableSMC.hpp"

using namespace calvane;
using test::addFan;
using test::KeyTableSMC;

namespace {

// Sleeps are recorded instead of waited out, so retry loops lasting seconds finish at once. The
// callback captures this, so an instance must stay where it was built. Member order matters: the
// connection has to exist before fans is built from it, and sleeps and onSleep must outlive fans.
// Tests declare their KeyTableSMC before this, so the table also outlives it.
struct Hardware {
    std::vector<double> sleeps;
    // Runs after the duration is recorded, so a hook can read the current sleep from
    // sleeps.back().
    std::function<void()> onSleep;
    std::shared_ptr<SMCConnection> connection = SMCConnection::open();
    SMCFanHardware fans;
    explicit Hardware(bool intel = false)
        : fans(connection, intel, [this](double s) {
              sleeps.push_back(s);
              if (onSleep) onSleep();
          }) {}
    // The 0.0 start keeps the sum a double; an int 0 would cut the fraction off at each step.
    double slept() const { return std::accumulate(sleeps.begin(), sleeps.end(), 0.0); }
};

std::vector<int> indexes(const std::vector<SMCFanKeys>& fans) {
    std::vector<int> result;
    for (const auto& f : fans) result.push_back(f.index);
    return result;
}

}  // namespace

// Without a connection, reads come back empty and hold fails, but release succeeds. Even an empty
// set of targets is not held here, unlike on supported hardware, where isHolding({}) is true.
TEST(SMCFanHardware, SupportIsDecidedAtConstruction) {
    {
        SMCFanHardware none(nullptr, false, [](double) {});
        EXPECT_EQ(none.support(), FanControlSupport::makeUnsupported(
                                      "Calvane can't open this Mac's System Management Controller."));
        EXPECT_TRUE(none.limits().empty());
        EXPECT_TRUE(none.fanSpeeds().empty());
        EXPECT_FALSE(none.dieTemperature());
        EXPECT_FALSE(none.hold({{0, 2000}}));
        EXPECT_FALSE(none.isHolding({}));
        EXPECT_TRUE(none.release());
    }
    // No fan keys are set, yet support is still reported: having no fans is a different answer
    // from being unsupported.
    KeyTableSMC smc;
    EXPECT_EQ(Hardware(false).fans.support(), FanControlSupport::supported);
    EXPECT_EQ(Hardware(true).fans.support(),
              FanControlSupport::makeUnsupported("Fan control needs a Mac with Apple silicon."));
}

TEST(SMCFanHardware, FanCountComesFromFNumCappedAtEightAndOnlyResolvedFansCount) {
    struct Case {
        std::optional<double> fnum;
        int present;
        std::vector<int> expected;
    };
    // A missing, zero or negative count gives no fans even though three have their keys. A count
    // of 12 with ten present stops at index 7, and 2.7 is cut down to 2.
    const Case cases[] = {
        {std::nullopt, 3, {}}, {0, 3, {}}, {-1, 3, {}}, {12, 10, {0, 1, 2, 3, 4, 5, 6, 7}}, {2.7, 3, {0, 1}},
    };
    for (const auto& c : cases) {
        KeyTableSMC smc;
        if (c.fnum) smc.set("FNum", *c.fnum, "flt ");
        for (int i = 0; i < c.present; ++i) addFan(smc, i, 1200, 5000, 1500);
        Hardware h;
        EXPECT_EQ(indexes(h.fans.fans()), c.expected);
        EXPECT_EQ(h.fans.limits().size(), c.expected.size());
        EXPECT_EQ(h.fans.fanSpeeds().size(), c.expected.size());
    }
}

TEST(SMCFanHardware, TheLowerCaseModeKeyWinsOverTheCapitalisedOne) {
    KeyTableSMC smc;
    smc.set("FNum", 1, "ui8 ");
    addFan(smc, 0, 1200, 5000, 1500, "md");
    // Fan 0 now has both spellings, F0md from addFan and F0Md from here, so the expected name
    // shows which one is preferred.
    smc.set("F0Md", 0, "ui8 ");
    Hardware h;
    ASSERT_EQ(h.fans.fans().size(), 1u);
    EXPECT_EQ(h.fans.fans()[0].mode, "F0md");
}

TEST(SMCFanHardware, AFanMissingItsActualKeyLeavesAGap) {
    KeyTableSMC smc;
    smc.set("FNum", 3, "ui8 ");
    addFan(smc, 0, 1200, 5000, 1500);
    // Fan 1 gets its target, limits and mode but no F1Ac, and that one gap is enough to drop it.
    smc.set("F1Tg", 0);
    smc.set("F1Mn", 1200);
    smc.set("F1Mx", 5000);
    smc.set("F1Md", 0, "ui8 ");
    addFan(smc, 2, 1300, 5100, 0, "md");
    smc.set("F2Md", 0, "ui8 ");
    Hardware h;
    ASSERT_EQ(indexes(h.fans.fans()), (std::vector<int>{0, 2}));
    // Position and fan number differ after a gap: element 1 is fan 2. Keys and limits must go by
    // the stored index, not by the place in the list.
    EXPECT_EQ(h.fans.fans()[1].mode, "F2md");
    EXPECT_EQ(h.fans.limits(), (std::vector<FanLimits>{{0, 1200, 5000}, {2, 1300, 5100}}));
}

TEST(SMCFanHardware, SpeedsOutsideTheBelievableRangeAreLeftOut) {
    // Zero is a valid speed for a stopped fan, and the upper bound is exclusive: 19999 is kept
    // while 20000 is dropped, as is anything negative.
    const double speeds[] = {0, 1500, 19999, 20000, 25000, -1};
    KeyTableSMC smc;
    smc.set("FNum", 6, "ui8 ");
    for (int i = 0; i < 6; ++i) addFan(smc, i, 1200, 5000, 0);
    for (int i = 0; i < 6; ++i) {
        // Only the speed key is replaced. The six fans keep their other keys, so what goes missing
        // is a reading and not a fan.
        KeyTableSMC::Key ac{"flt ", 4, SMCKeyAttributes::readable, {}};
        const float value = static_cast<float>(speeds[i]);
        ac.bytes.resize(4);
        std::memcpy(ac.bytes.data(), &value, 4);
        smc.setKey("F" + std::to_string(i) + "Ac", ac);
    }
    Hardware h;
    EXPECT_EQ(h.fans.fanSpeeds(), (FanSpeeds{{0, 0}, {1, 1500}, {2, 19999}}));
}

// Thirty Tp keys are thinned to 24 by taking index i * 30 / 24 rounded down: 0, 1, 2, 3, 5, 6 and
// so on up to 28. The one Tg key follows them, which makes 25. Had the two implausible keys been
// let in, there would be 32 to thin and the spacing would differ.
TEST(SMCFanHardware, DieSensorsAreDiscoveredSpacedEvenlyAndReadForTheHottest) {
    KeyTableSMC smc;
    for (int i = 0; i < 30; ++i) {
        char name[5];
        std::snprintf(name, sizeof name, "Tp%02d", i);
        smc.set(name, 40 + i * 0.5);
    }
    smc.set("Te00", 5);     // implausible: exactly 5
    smc.set("Ts00", 130);   // implausible: exactly 130
    smc.set("Tg00", 71.5);
    smc.set("TA0P", 99);    // not a die key
    // The count matches the table: thirty Tp keys, four others and #KEY itself.
    smc.set("#KEY", 35, "ui32");
    Hardware h;
    // The hottest Tp key in the list reads 54, so the 71.5 of Tg00 wins.
    EXPECT_EQ(h.fans.dieTemperature(), 71.5);
    const auto& sensors = h.fans.dieSensors();
    ASSERT_EQ(sensors.size(), 25u);
    const std::vector<std::string> firstCPU(sensors.begin(), sensors.begin() + 6);
    EXPECT_EQ(firstCPU, (std::vector<std::string>{"Tp00", "Tp01", "Tp02", "Tp03", "Tp05", "Tp06"}));
    EXPECT_EQ(sensors.back(), "Tg00");
    EXPECT_EQ(h.fans.discoveryAttempts(), 1);

    // A found list is never discovered again, even when its keys stop reading.
    smc.set("Tg00", 200);
    EXPECT_EQ(h.fans.dieTemperature(), 54);  // Tp28 is the last of the 24 spaced ones
    EXPECT_EQ(h.fans.discoveryAttempts(), 1);
}

TEST(SMCFanHardware, DiscoveryGivesUpAfterThreeEmptyRuns) {
    KeyTableSMC smc;
    smc.set("#KEY", 1, "ui32");
    Hardware h;
    // Five reads lead to three attempts, so at least two of them return empty without searching
    // the keys again.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(h.fans.dieTemperature());
    EXPECT_EQ(h.fans.discoveryAttempts(), 3);
}

TEST(SMCFanHardware, IsHoldingWantsManualModeAndATargetWithinFiftyRPM) {
    struct Case {
        std::optional<double> mode;
        std::optional<double> target;
        bool expected;
    };
    // The fan is asked to hold 2000. The tolerance is exclusive: 2049 is 49 away and passes, 1950
    // is exactly 50 away and fails. Only mode 1 passes here, and a fan whose mode or target gives
    // no value is not held.
    const Case cases[] = {
        {1, 1975, true}, {1, 2049, true}, {1, 1950, false}, {1, std::nullopt, false},
        {0, 2000, false}, {3, 2000, false}, {std::nullopt, 2000, false},
    };
    for (const auto& c : cases) {
        KeyTableSMC smc;
        smc.set("FNum", 1, "ui8 ");
        addFan(smc, 0, 1200, 5000, 1500);
        if (c.mode) smc.set("F0Md", *c.mode, "ui8 ");
        else smc.setKey("F0Md", {"ui8 ", 1, SMCKeyAttributes::readable, {0}, false});
        if (c.target) smc.set("F0Tg", *c.target);
        else smc.setKey("F0Tg", {"flt ", 4, SMCKeyAttributes::readable, {0, 0, 0, 0}, false});
        Hardware h;
        EXPECT_EQ(h.fans.isHolding({{0, 2000}}), c.expected);
        // With no targets there is nothing to disagree with, so the answer is true whatever state
        // the fan is in.
        EXPECT_TRUE(h.fans.isHolding({}));
    }
}

// The target goes first, then the mode. When the mode is refused, Ftst is set to 1 and a settling
// wait of 0.5 s follows before the mode is tried again. Fan 1 is expected to end up held as well.
TEST(SMCFanHardware, HoldWritesTargetThenModeAndUnlocksWhenTheModeKeyRefuses) {
    KeyTableSMC smc;
    smc.set("FNum", 2, "ui8 ");
    addFan(smc, 0, 1200, 5000, 1500);
    addFan(smc, 1, 1200, 5000, 1500);
    smc.set("Ftst", 0, "ui8 ");
    smc.refuseWrites("F0Md");
    smc.refuseWrites("F1Md");
    Hardware h;
    EXPECT_TRUE(h.fans.hasUnlock());
    smc.clearRequests();
    // The mode keys refuse until the unlock has settled (the wait after the unlock).
    h.onSleep = [&] {
        // Both conditions are needed: the unlock must be written and the current sleep must be the
        // settling one. A hold that retried without that wait would stay refused. Comparing with
        // == is sound because 0.5 is exact in binary.
        if (smc.value("Ftst") != 1 || h.sleeps.back() != 0.5) return;
        smc.refuseWrites("F0Md", false);
        smc.refuseWrites("F1Md", false);
    };
    EXPECT_TRUE(h.fans.hold({{0, 2000}, {1, 3000}}));
    EXPECT_EQ(smc.value("F0Md"), 1);
    EXPECT_EQ(smc.value("F1Tg"), 3000);
    const auto writes = smc.writes();
    // Guards the begin() + 3 below, and asks for at least one more write after the unlock.
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 3),
              (std::vector<std::string>{"F0Tg", "F0Md", "Ftst"}));
    EXPECT_GE(h.slept(), 0.5);

    // Already manual: only the target is written.
    smc.clearRequests();
    EXPECT_TRUE(h.fans.hold({{1, 3500}}));
    EXPECT_EQ(smc.writes(), std::vector<std::string>{"F1Tg"});
}

TEST(SMCFanHardware, HoldFailsWhenTheTargetWriteIsRefused) {
    // Whether the fan starts in automatic (the mode write succeeds first) or already manual.
    for (const double mode : {0.0, 1.0}) {
        KeyTableSMC smc;
        smc.set("FNum", 1, "ui8 ");
        addFan(smc, 0, 1200, 5000, 1500);
        smc.set("F0Md", mode, "ui8 ");
        smc.refuseWrites("F0Tg");
        Hardware h;
        smc.clearRequests();
        EXPECT_FALSE(h.fans.hold({{0, 2000}})) << mode;
        EXPECT_EQ(smc.value("F0Md"), 1) << mode;
    }
}

TEST(SMCFanHardware, ManualModeGivesUpAfterItsRetries) {
    struct Case {
        bool unlock;
        bool unlockRefused;
        int modeWrites;
        int unlockWrites;
        double slept;
    };
    // Without an unlock key the first refusal is final. A refused unlock is tried 10 times with 9
    // pauses of 0.05 s, 0.45 s in all. An accepted unlock costs the 0.5 s wait and then 80 more
    // mode writes with 79 pauses of 0.1 s: 81 writes and 8.4 s.
    const Case cases[] = {
        {false, false, 1, 0, 0},
        {true, true, 1, 10, 9 * 0.05},
        {true, false, 81, 1, 0.5 + 79 * 0.1},
    };
    for (const auto& c : cases) {
        KeyTableSMC smc;
        smc.set("FNum", 1, "ui8 ");
        addFan(smc, 0, 1200, 5000, 1500);
        if (c.unlock) smc.set("Ftst", 0, "ui8 ");
        if (c.unlockRefused) smc.refuseWrites("Ftst");
        smc.refuseWrites("F0Md");
        Hardware h;
        smc.clearRequests();
        EXPECT_FALSE(h.fans.hold({{0, 2000}}));
        EXPECT_EQ(smc.count(SMCCommand::write, "F0Md"), c.modeWrites);
        EXPECT_EQ(smc.count(SMCCommand::write, "Ftst"), c.unlockWrites);
        EXPECT_NEAR(h.slept(), c.slept, 1e-9);
    }
}

TEST(SMCFanHardware, UnsupportedHardwareWritesNothingButStillReleases) {
    KeyTableSMC smc;
    smc.set("FNum", 1, "ui8 ");
    addFan(smc, 0, 1200, 5000, 1500);
    smc.set("F0Md", 1, "ui8 ");
    // Only hold depends on support. Release still returns a fan found in manual mode to 0, even on
    // hardware that would refuse to take it.
    Hardware h(true);
    smc.clearRequests();
    EXPECT_FALSE(h.fans.hold({{0, 2000}}));
    EXPECT_TRUE(smc.writes().empty());
    EXPECT_TRUE(h.fans.release());
    EXPECT_EQ(smc.value("F0Md"), 0);
}

TEST(SMCFanHardware, ReleaseRestoresModesMinimaAndTheUnlock) {
    struct Case {
        std::string name;
        double mode0, mode1;
        double minimum;
        bool refuseMode1;
        std::optional<double> ftst;
        bool expected;
        std::vector<std::string> writes;
    };
    // Modes 1 and 2 are handed back, while 0 and 3 are left alone. The target is written after the
    // mode, but not when the minimum is 250. The unlock is cleared last and only if it is set, so
    // an Ftst of 0 gets no write. If a fan refuses its mode, its target is not written, the unlock
    // stays set and release returns false.
    const Case cases[] = {
        {"manual fans", 1, 1, 1200, false, 1, true, {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}},
        {"system mode left alone", 3, 0, 1200, false, 1, true, {"Ftst"}},
        {"minimum out of range", 1, 0, 250, false, 0, true, {"F0Md"}},
        {"one fan refuses", 1, 1, 1200, true, 1, false, {"F0Md", "F0Tg", "F1Md"}},
        {"no unlock key", 2, 0, 6000, false, std::nullopt, true, {"F0Md", "F0Tg"}},
    };
    for (const auto& c : cases) {
        KeyTableSMC smc;
        smc.set("FNum", 2, "ui8 ");
        addFan(smc, 0, c.minimum, 5000, 1500);
        addFan(smc, 1, c.minimum, 5000, 1500);
        smc.set("F0Md", c.mode0, "ui8 ");
        smc.set("F1Md", c.mode1, "ui8 ");
        if (c.ftst) smc.set("Ftst", *c.ftst, "ui8 ");
        if (c.refuseMode1) smc.refuseWrites("F1Md");
        Hardware h;
        smc.clearRequests();
        EXPECT_EQ(h.fans.release(), c.expected) << c.name;
        EXPECT_EQ(smc.writes(), c.writes) << c.name;
        if (c.expected && c.ftst) {
            EXPECT_EQ(smc.value("Ftst"), 0) << c.name;
        }
    }
}

TEST(SMCFanHardware, EvenSpacing) {
    const std::vector<int> five{0, 1, 2, 3, 4};
    EXPECT_EQ(evenlySpaced(five, 5), five);
    EXPECT_EQ(evenlySpaced(five, 9), five);
    EXPECT_TRUE(evenlySpaced(five, 0).empty());
    // Element i comes from i * 5 / 2 rounded down, giving 0 and 2; the last element is not
    // necessarily picked.
    EXPECT_EQ(evenlySpaced(five, 2), (std::vector<int>{0, 2}));
}

// While fans are held the service reads the temperature and speeds every second: the keys of
// one tick travel together, one exchange with the controller instead of one per key.
TEST(SMCFanHardware, AHeldTicksKeysTravelInOneExchange) {
    KeyTableSMC smc;
    smc.set("FNum", 2, "ui8 ");
    addFan(smc, 0, 1200, 5000, 1500, "md");
    addFan(smc, 1, 1200, 5000, 1500, "md");
    for (const char* sensor : {"Tp00", "Tp01", "Tg00"}) smc.set(sensor, 50);
    smc.set("#KEY", 20, "ui32");
    dispatch::VirtualDispatch dispatch{1000};
    const auto queue = dispatch.makeQueue("app.calvane.helper.control");
    const auto hardware = std::make_shared<SMCFanHardware>(SMCConnection::open(), false, [](double) {});
    const auto service = FanControlService::make(dispatch, queue, hardware, FanControlEngine::Configuration::standard, 1.0,
                                                 [&] { return dispatch.now(); });
    // The service is used on its own queue, so starting it, opening the connection and applying
    // the mode all happen inside one sync.
    queue->sync([&] {
        service->start();
        const auto held = service->apply(FanControlWire::encode(FanControlRequest{FanControlMode::fullSpeed}),
                                         service->connectionOpened());
        EXPECT_EQ(held.mode, FanControlMode::fullSpeed);
    });
    dispatch.advance(1);
    // The hold and the first tick are left out of the count, because finding the die sensors takes
    // requests of its own.
    smc.clearRequests();
    dispatch.advance(1);
    // Five requests also means that this tick reads no mode or target key.
    EXPECT_EQ(smc.total(), 5);  // three die sensors and two fans
    EXPECT_EQ(smc.count(SMCCommand::read, "F1Ac"), 1);
    EXPECT_EQ(smc.exchanges(), 1);
}

/*
 * Exercises VirtualSMC in process: requests enter through handle() as parameter blocks with a
 * peer's uid, and scripted conditions enter as text through control(). The tests move simulated
 * time forward with run(), so the usual order is to write or control, run, then read the key table
 * or the model. Both write() and InProcessSource first ask for a key's type and size, then
 * transfer its bytes with that size. Each test builds its own VirtualSMC, so no state carries over
 * from one to the next. The closing test checks number encoding by itself.
 */
#include <gtest/gtest.h>

#include "CalvaneCore/SMCKeys.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
#include "VirtualMac/VirtualSMC.hpp"

using namespace calvane;
using namespace calvane::virtualmac;

namespace {

uint32_t code(std::string_view name) { return SMCDecoding::fourCharCode(name); }

// The name must belong to a known profile, because the lookup's result is dereferenced straight
// away.
VirtualSMC make(const std::string& profile) { return VirtualSMC(*profileNamed(profile)); }

// An empty name leaves the key at 0. That suits keyAtIndex, which goes by index, and callers that
// fill in a numeric key afterwards.
SMCParameterBlock request(uint8_t command, std::string_view key = {}, uint32_t size = 0) {
    SMCParameterBlock b;
    b.command = command;
    b.key = key.empty() ? 0 : code(key);
    b.dataSize = size;
    return b;
}

// Writes `value` to `key` encoded for the key's type, as a peer with `uid`.
uint8_t write(VirtualSMC& smc, std::string_view key, double value, uint32_t uid = 0) {
    // Type and size come from the SMC, so one helper can write "flt " on one profile and "fpe2" on
    // another. If this lookup fails, its result is returned and no write is sent.
    const auto info = smc.handle(request(SMCCommand::readKeyInfo, key), uid);
    if (info.result) return info.result;
    const auto bytes = SMCEncoding::encode(value, SMCDecoding::string(info.dataType), info.dataSize);
    EXPECT_TRUE(bytes) << key;
    auto w = request(SMCCommand::write, key, info.dataSize);
    std::copy(bytes->begin(), bytes->end(), w.bytes.begin());
    return smc.handle(w, uid).result;
}

// The virtual SMC as a key source, the way the application's client sees it.
struct InProcessSource : SMCKeySource {
    // Not owned: the VirtualSMC must outlive this source.
    VirtualSMC* smc;
    explicit InProcessSource(VirtualSMC* s) : smc(s) {}
    // Reads in two requests because a read must state the key's exact size; a wrong one is
    // answered with sizeMismatch. A failure in either request becomes nullopt. The uid 501 stands
    // for an ordinary user, who may read but not write.
    std::optional<SMCValue> value(uint32_t of) override {
        auto info = request(SMCCommand::readKeyInfo);
        info.key = of;
        const auto i = smc->handle(info, 501);
        if (i.result) return std::nullopt;
        auto read = request(SMCCommand::read);
        read.key = of;
        read.dataSize = i.dataSize;
        const auto r = smc->handle(read, 501);
        if (r.result) return std::nullopt;
        // Copies only the bytes that belong to the value, and never more than 32 even if a larger
        // size is reported.
        return SMCValue{SMCDecoding::string(i.dataType),
                        std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + std::min<uint32_t>(i.dataSize, 32))};
    }
    // Takes the count from "#KEY", then asks for indices 0 to count - 1. An index that fails is
    // skipped, so the list can come out shorter than the count; a count that doesn't decode gives
    // an empty list.
    std::vector<uint32_t> allKeys() override {
        std::vector<uint32_t> keys;
        const auto count = value(code("#KEY"));
        for (uint32_t i = 0; i < static_cast<uint32_t>(count->number().value_or(0)); ++i) {
            auto r = request(SMCCommand::keyAtIndex);
            r.index = i;
            if (const auto reply = smc->handle(r, 501); !reply.result) keys.push_back(reply.key);
        }
        return keys;
    }
};

// Advances in fixed steps: 0.5 s at the default step is five calls. As t is a floating-point sum,
// a span may get one step more than expected: ten additions of 0.1 stay just below 1, so 1 s takes
// eleven. Tests should therefore not depend on an exact step count.
void run(VirtualSMC& smc, double seconds, double load, double step = 0.1) {
    for (double t = 0; t < seconds; t += step) smc.advance(step, load);
}

}  // namespace

TEST(VirtualSMC, EveryProfileReadsThroughTheCoreSensorReader) {
    struct Expectation {
        std::string profile;
        HardwarePlatform platform;
        std::size_t fans;
        // Key names are case-sensitive, and the fan mode key is spelled "F0Md" or "F0md" depending
        // on the profile. It stays empty for the fanless one, where it is never compared.
        std::string modeKey;
        // Whether the profile has the "Ftst" key, which must be set before a fan can be put in
        // manual mode.
        bool unlock;
        // Whether the reader should find separate CPU and GPU power. Where this is false, the
        // values must be absent rather than zero.
        bool intelPower;
    };
    const Expectation cases[] = {
        {"laptop", HardwarePlatform::appleSilicon, 2, "F0Md", true, false},
        {"desktop", HardwarePlatform::appleSilicon, 1, "F0Md", true, false},
        {"laptop-m5", HardwarePlatform::appleSilicon, 2, "F0md", false, false},
        {"intel", HardwarePlatform::intel, 2, "F0Md", false, true},
        {"fanless", HardwarePlatform::appleSilicon, 0, "", false, false},
        {"test", HardwarePlatform::appleSilicon, 2, "F0Md", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        VirtualSMC smc = make(c.profile);
        run(smc, 2, 0.2);
        // Declared after smc, so the source and the reader are destroyed before the object they
        // point to.
        auto source = std::make_shared<InProcessSource>(&smc);
        SMCSensorReader reader(source, c.platform);

        // Enumeration: ascending codes, "#KEY" first, count matching.
        const auto keys = source->allKeys();
        // Also proves that every index below the count was answered, since allKeys() drops the
        // ones that fail.
        EXPECT_EQ(keys.size(), smc.keys().visibleCount());
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        // '#' is 0x23 in ASCII, below the digits and letters, so this key sorts to the front.
        EXPECT_EQ(keys.front(), code("#KEY"));

        EXPECT_EQ(reader.fans().size(), c.fans);
        const auto t = reader.temperatures();
        // ASSERT guards the dereferences below. It returns from the whole test, so a failure here
        // leaves the remaining profiles unchecked.
        ASSERT_TRUE(t.cpu);
        ASSERT_TRUE(t.gpu);
        EXPECT_GT(*t.cpu, 20);
        EXPECT_LT(*t.cpu, 60);
        const auto power = reader.power();
        EXPECT_TRUE(power.system);
        EXPECT_EQ(power.cpu.has_value(), c.intelPower);
        EXPECT_EQ(power.gpu.has_value(), c.intelPower);

        if (c.fans) {
            // The resolver is given only a test for whether a key exists, so it has to find the
            // right spelling of the mode key by probing the table.
            const auto fan = SMCFanKeys::resolve(0, [&](const std::string& k) { return smc.keys().find(k) != nullptr; });
            ASSERT_TRUE(fan);
            EXPECT_EQ(fan->mode, c.modeKey);
            const auto info = smc.handle(request(SMCCommand::readKeyInfo, "F0Tg"), 501);
            EXPECT_EQ(SMCDecoding::string(info.dataType), c.platform == HardwarePlatform::intel ? "fpe2" : "flt ");
            EXPECT_EQ(info.attributes, SMCKeyAttributes::readable | SMCKeyAttributes::writable);
            EXPECT_EQ(smc.handle(request(SMCCommand::readKeyInfo, "F0Ac"), 501).attributes, SMCKeyAttributes::readable);
        }
        EXPECT_EQ(smc.keys().find("Ftst") != nullptr, c.unlock);

        // No die reads below the air around it.
        const double air = *smc.keys().number("TA0P");
        for (const auto* sensors : {&smc.profile().cpuSensors, &smc.profile().gpuSensors})
            for (const auto& sensor : *sensors) EXPECT_GE(*smc.keys().number(sensor.key), air) << sensor.key;
    }
}

// One model goes through 5 s and then 120 s of full load, followed by 300 s idle. Each stage
// starts from the heat the previous one left, so the order and lengths of the runs matter.
TEST(VirtualSMC, SustainedLoadRaisesTemperatureThenFanSpeed) {
    VirtualSMC smc = make("laptop");
    const double idleTemperature = smc.model().cpuTemperature();
    EXPECT_EQ(smc.keys().number("F0Ac"), 0);  // stopped when cool

    run(smc, 5, 1.0);
    EXPECT_GT(smc.model().cpuTemperature(), idleTemperature + 10);
    EXPECT_EQ(smc.keys().number("F0Ac"), 0);  // the die heats before the fans react

    run(smc, 120, 1.0);
    const double hot = smc.model().cpuTemperature();
    EXPECT_GT(hot, 70);
    EXPECT_LT(hot, 105);
    const double rpm = *smc.keys().number("F0Ac");
    EXPECT_GT(rpm, 1200);
    EXPECT_LE(rpm, 5779);
    // By now the ramp is over: target and actual speed agree only once the fan has caught up.
    EXPECT_EQ(smc.keys().number("F0Tg"), smc.keys().number("F0Ac"));
    EXPECT_GT(*smc.keys().number("PSTR"), 30);

    run(smc, 300, 0.0);
    EXPECT_LT(smc.model().cpuTemperature(), 40);
    EXPECT_EQ(smc.keys().number("F0Ac"), 0);  // stopped again

    // A fan that idles at its minimum never goes below it.
    VirtualSMC desktop = make("desktop");
    run(desktop, 30, 0.0);
    EXPECT_EQ(desktop.keys().number("F0Ac"), 1000);
}

TEST(VirtualSMC, ManualTargetBehindTheUnlockIsReached) {
    VirtualSMC smc = make("laptop");
    EXPECT_EQ(write(smc, "F0Md", 1), SMCResult::notWritable);  // locked
    EXPECT_EQ(smc.keys().number("Ftst"), 0);
    EXPECT_EQ(write(smc, "Ftst", 1), SMCResult::success);
    // The mode moves from automatic to system as soon as the lock key is written, with no time
    // step in between.
    EXPECT_EQ(smc.keys().number("F0Md"), FanMode::system);
    EXPECT_EQ(write(smc, "F0Md", 1), SMCResult::notWritable);  // still settling
    run(smc, 0.5, 0);
    EXPECT_EQ(write(smc, "F0Md", 1), SMCResult::notWritable);
    // Brings the time since the unlock from about 0.5 s, where manual mode was still refused, to a
    // little over 1.6 s, where it is accepted.
    run(smc, 1.1, 0);
    EXPECT_EQ(smc.keys().number("F0Md"), FanMode::system);
    // A target may be written while the system still holds the fan; it takes effect with the
    // switch to manual on the next line.
    EXPECT_EQ(write(smc, "F0Tg", 3000), SMCResult::success);
    EXPECT_EQ(write(smc, "F0Md", 1), SMCResult::success);
    // The refused value leaves manual mode in place, as the fan reaching 3000 below shows.
    EXPECT_EQ(write(smc, "F0Md", 7), SMCResult::badArgument);
    run(smc, 15, 0);
    EXPECT_EQ(smc.keys().number("F0Ac"), 3000);
    EXPECT_EQ(smc.keys().number("F0Tg"), 3000);
    EXPECT_EQ(smc.keys().number("F1Md"), FanMode::system);
    EXPECT_EQ(smc.keys().number("F1Ac"), 0);  // the other fan stays with the system

    // Releasing: mode 0, then the lock; every fan goes back to automatic.
    EXPECT_EQ(write(smc, "F0Md", 0), SMCResult::success);
    EXPECT_EQ(write(smc, "Ftst", 0), SMCResult::success);
    EXPECT_EQ(smc.keys().number("F1Md"), FanMode::automatic);
    run(smc, 30, 0);
    EXPECT_EQ(smc.keys().number("F0Ac"), 0);
}

// These profiles have no "Ftst" lock, so the mode write succeeds at once. The limit applies to the
// speed and not to the stored target: after writing 9000, F1Tg still reads 9000 while F1Ac settles
// at F1Mx.
TEST(VirtualSMC, DirectModeKeysAndTargetClamping) {
    for (const char* profile : {"laptop-m5", "intel"}) {
        SCOPED_TRACE(profile);
        VirtualSMC smc = make(profile);
        const std::string mode = std::string(profile) == "intel" ? "F1Md" : "F1md";
        EXPECT_EQ(write(smc, mode, 1), SMCResult::success);
        EXPECT_EQ(write(smc, "F1Tg", 9000), SMCResult::success);  // held at the maximum
        run(smc, 30, 0);
        EXPECT_EQ(smc.keys().number("F1Ac"), smc.keys().number("F1Mx"));
        EXPECT_EQ(smc.keys().number("F1Tg"), 9000);
    }
}

// Uses a profile without the lock, so the peer's uid is the only obstacle. The key lookup inside
// write() works for uid 501, which means the error comes from the write itself. Running 10 s
// afterwards would expose a change that took effect late.
TEST(VirtualSMC, WriteFromNonRootPeerIsRefusedAndChangesNothing) {
    VirtualSMC smc = make("laptop-m5");
    EXPECT_EQ(write(smc, "F0md", 1, 501), SMCResult::error);
    EXPECT_EQ(write(smc, "F0Tg", 4000, 501), SMCResult::error);
    run(smc, 10, 0);
    EXPECT_EQ(smc.keys().number("F0md"), 0);
    EXPECT_EQ(smc.keys().number("F0Ac"), 0);
    EXPECT_EQ(smc.model().fans()[0].mode, FanMode::automatic);
}

// Each request is wrong in one respect, so each result code can be tied to its cause. All are sent
// as uid 0, which keeps the refusal of ordinary users from hiding the code under test.
TEST(VirtualSMC, MalformedRequestsGetFailures) {
    VirtualSMC smc = make("laptop");
    EXPECT_EQ(smc.handle(request(77, "FNum", 1), 0).result, SMCResult::badCommand);
    EXPECT_EQ(smc.handle(request(SMCCommand::read, "FNum", 4), 0).result, SMCResult::sizeMismatch);
    EXPECT_EQ(smc.handle(request(SMCCommand::read, "Zzzz", 1), 0).result, SMCResult::notFound);
    EXPECT_EQ(smc.handle(request(SMCCommand::readKeyInfo, "Zzzz"), 0).result, SMCResult::notFound);
    EXPECT_EQ(smc.handle(request(SMCCommand::write, "F0Ac", 4), 0).result, SMCResult::notWritable);
    EXPECT_EQ(smc.handle(request(SMCCommand::write, "F0Tg", 2), 0).result, SMCResult::sizeMismatch);
    auto index = request(SMCCommand::keyAtIndex);
    index.index = 0xFFFFFFFF;
    EXPECT_EQ(smc.handle(index, 0).result, SMCResult::indexOutOfRange);
    auto nan = request(SMCCommand::write, "F0Tg", 4);
    // Read as little-endian, the bytes form 0x7FC00000, a quiet NaN. The size of 4 is right, so
    // the request gets past the size check and fails on its value.
    nan.bytes = {0x00, 0x00, 0xC0, 0x7F};  // NaN does not decode
    EXPECT_EQ(smc.handle(nan, 0).result, SMCResult::badArgument);
}

TEST(VirtualSMC, TestControls) {
    VirtualSMC smc = make("test");
    // Taken before any control is used, as the reference for the altered counts below.
    const uint32_t realCount = smc.keys().visibleCount();

    // Only writes use up the refusals: the key lookup that write() sends first succeeds and
    // doesn't count, so exactly the third write gets through.
    EXPECT_EQ(smc.control("refuse-writes 2"), "ok");
    EXPECT_EQ(write(smc, "Ftst", 1), SMCResult::busy);
    EXPECT_EQ(write(smc, "Ftst", 1), SMCResult::busy);
    EXPECT_EQ(write(smc, "Ftst", 1), SMCResult::success);

    EXPECT_EQ(smc.control("key-count 4294967295"), "ok");
    EXPECT_EQ(smc.keys().number("#KEY"), 4294967295.0);
    auto index = request(SMCCommand::keyAtIndex);
    // Valid indices end at realCount - 1. The inflated count changes what "#KEY" reports, not
    // which indices are answered.
    index.index = realCount;
    EXPECT_EQ(smc.handle(index, 0).result, SMCResult::indexOutOfRange);
    EXPECT_EQ(smc.control("key-count real"), "ok");
    EXPECT_EQ(smc.keys().number("#KEY"), realCount);

    EXPECT_EQ(smc.control("hide-temperatures on"), "ok");
    EXPECT_EQ(smc.handle(request(SMCCommand::readKeyInfo, "Tp01"), 0).result, SMCResult::notFound);
    EXPECT_LT(smc.keys().visibleCount(), realCount);
    EXPECT_EQ(smc.keys().number("#KEY"), smc.keys().visibleCount());
    EXPECT_EQ(smc.control("hide-temperatures off"), "ok");
    EXPECT_TRUE(smc.keys().find("Tp01"));

    EXPECT_EQ(smc.control("load 1"), "ok");
    run(smc, 5, 0.0, 0.05);  // the scripted load wins over the host's
    EXPECT_GT(*smc.keys().number("F1Ac"), 1200);
    // A stalled fan drops to 0 while its target stays up, which is how a reader can tell it from a
    // fan that was told to stop.
    EXPECT_EQ(smc.control("stall 1 on"), "ok");
    run(smc, 0.1, 0.0, 0.05);
    EXPECT_EQ(smc.keys().number("F1Ac"), 0);
    EXPECT_GT(*smc.keys().number("F1Tg"), 1200);
    EXPECT_EQ(smc.control("load host"), "ok");
    EXPECT_FALSE(smc.scriptedLoad());

    // The GPU's load raises its draw and the Mac's total with it.
    run(smc, 0.1, 0.0, 0.05);
    const double idleTotal = *smc.keys().number("PSTR");
    EXPECT_EQ(smc.control("gpu-load 0.5"), "ok");
    run(smc, 0.1, 0.0, 0.05);
    EXPECT_DOUBLE_EQ(smc.model().gpuLoad(), 0.5);
    EXPECT_GT(smc.model().gpuWatts(), smc.profile().thermal.gpuWatts);
    EXPECT_GT(*smc.keys().number("PSTR"), idleTotal);

    // Covers missing, unparsable and out-of-range arguments; "stall 2 on" names a fan past the
    // last index, 1. Calling rfind with position 0 can match only at the start, so it works as a
    // prefix test.
    for (const char* bad : {"", "load 2", "load x", "stall 2 on", "stall 0 maybe", "stall 0.5 on",
                            "refuse-writes -1", "key-count 1e12", "hide-temperatures", "reboot", "gpu-load",
                            "gpu-load 1.5", "gpu-load -0.1", "gpu-load nan", "gpu-load 0.5 extra",
                            // Extra words are refused by every command alike.
                            "load 0.5 junk", "load host now", "stall 0 on please", "hide-temperatures on x",
                            "refuse-writes 2 3", "key-count real 4"})
        EXPECT_EQ(smc.control(bad).rfind("error: ", 0), 0u) << bad;
}

TEST(VirtualSMC, ThermalStateFollowsTheDieUnlessAControlSetsIt) {
    VirtualSMC smc = make("test");
    EXPECT_EQ(smc.thermalState(), ThermalState::nominal);
    // Heating with the fans stalled passes through every state in order.
    ASSERT_EQ(smc.control("load 1"), "ok");
    // Without airflow, full load can drive the die all the way to critical.
    for (int fan = 0; fan < static_cast<int>(smc.model().fans().size()); ++fan)
        ASSERT_EQ(smc.control("stall " + std::to_string(fan) + " on"), "ok");
    std::vector<ThermalState> seen{smc.thermalState()};
    // Gives up after 600 rounds of 0.1 s, about a minute of simulated time, so a model that never
    // gets there fails instead of hanging. Only changes are recorded, so a state skipped or
    // visited twice would break the comparison below.
    for (int i = 0; i < 600 && seen.back() != ThermalState::critical; ++i) {
        run(smc, 0.1, 0.0, 0.05);
        if (smc.thermalState() != seen.back()) seen.push_back(smc.thermalState());
    }
    EXPECT_EQ(seen, (std::vector{ThermalState::nominal, ThermalState::fair, ThermalState::serious, ThermalState::critical}));

    EXPECT_EQ(smc.control("thermal-state fair"), "ok");
    EXPECT_EQ(smc.thermalState(), ThermalState::fair);
    run(smc, 1, 0.0, 0.05);
    EXPECT_EQ(smc.thermalState(), ThermalState::fair);  // held while the die stays hot
    EXPECT_EQ(smc.control("thermal-state auto"), "ok");
    // No time has passed since the override was lifted, so the state is worked out from the die's
    // present heat.
    EXPECT_EQ(smc.thermalState(), ThermalState::critical);
    for (const char* bad : {"thermal-state", "thermal-state hot", "thermal-state Fair", "thermal-state fair now"})
        EXPECT_EQ(smc.control(bad).rfind("error: ", 0), 0u) << bad;
    // Refused commands must not disturb the state.
    EXPECT_EQ(smc.thermalState(), ThermalState::critical);
}

// The fixed-point types scale the value and store it big-endian. With sp78 it is multiplied by
// 256: 45.5 becomes 11648, or 0x2D80. With sp96 the factor is 64, so 12.25 gives 784, or 0x0310.
// With fpe2 it is 4, so 2000.1 gives 8000.4, stored as 8000, or 0x1F40. Values out of range stop
// at the type's limit, as 300.4 does at 255, and unsupported types yield nullopt.
TEST(KeyTable, EncodesTheVirtualMacsTypes) {
    EXPECT_EQ(encodeNumber(45.5, "sp78", 2), (std::vector<uint8_t>{0x2D, 0x80}));
    EXPECT_EQ(encodeNumber(-0.5, "sp78", 2), (std::vector<uint8_t>{0xFF, 0x80}));
    EXPECT_EQ(encodeNumber(1000, "sp78", 2), (std::vector<uint8_t>{0x7F, 0xFF}));  // clamped
    EXPECT_EQ(encodeNumber(12.25, "sp96", 2), (std::vector<uint8_t>{0x03, 0x10}));
    EXPECT_EQ(encodeNumber(2000.1, "fpe2", 2), (std::vector<uint8_t>{0x1F, 0x40}));
    EXPECT_EQ(encodeNumber(300.4, "ui8 ", 1), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(encodeNumber(1, "ch8*", 4), std::nullopt);
    EXPECT_EQ(encodeNumber(1, "sp88", 2), std::nullopt);
}

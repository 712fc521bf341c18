/*
 * Finds the fans behind an SMC connection, reads their state and moves them between manual and
 * automatic mode. The constructor settles the fan list, the unlock key and support, on which the
 * later calls rely; die sensors are searched for at the first temperature reading and then kept.
 * Holding takes fans over, checking compares the controller's state with the same targets, and
 * releasing hands the fans back before it clears the unlock.
 */
#include "CalvaneHelper/SMCFanHardware.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "Platform/Kernel/HostFacts.hpp"

namespace calvane {
namespace {

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

bool readsExactly(const std::optional<double>& value, double expected) { return value && *value == expected; }

}  // namespace

// The pointer is copied, not moved, because the argument beside it tests it and arguments have no
// fixed order of evaluation.
SMCFanHardware::SMCFanHardware(std::shared_ptr<SMCConnection> smc)
    : SMCFanHardware(smc, smc ? isIntelMac() : false, sleepFor) {}

SMCFanHardware::SMCFanHardware(std::shared_ptr<SMCConnection> smc, bool intelMac, Sleep sleep)
    : smc_(std::move(smc)), sleep_(std::move(sleep)) {
    if (!smc_) {
        support_ = FanControlSupport::makeUnsupported(std::string(cannotOpenReason));
        return;
    }
    int count = 0;
    // A reading of 2 gives 2 and one of 11 gives 8; a missing, NaN, zero or negative one leaves 0.
    // The cap is tested before the cast, which keeps a huge reading from overflowing.
    if (const auto n = smc_->readValue("FNum"); n && *n > 0)
        count = *n >= maximumFans ? maximumFans : static_cast<int>(std::trunc(*n));
    for (int index = 0; index < count; ++index) {
        const auto keys =
            SMCFanKeys::resolve(index, [this](const std::string& key) { return smc_->keyInfo(key).has_value(); });
        if (keys) fans_.push_back(*keys);
    }
    hasUnlock_ = smc_->keyInfo(SMCFanKeys::unlock).has_value();
    // Fan control is offered on Macs with Apple silicon whose SMC opened.
    support_ = intelMac ? FanControlSupport::makeUnsupported(std::string(appleSiliconReason))
                        : FanControlSupport(FanControlSupport::supported);
}

std::vector<FanLimits> SMCFanHardware::limits() {
    std::vector<FanLimits> result;
    if (!smc_) return result;
    std::vector<std::string> keys;
    for (const auto& fan : fans_) {
        keys.push_back(*fan.minimum());
        keys.push_back(*fan.maximum());
    }
    const auto values = smc_->readValues(keys);
    // The keys went out in pairs, so the fan at position 1 owns values 2 and 3. A limit that can't
    // be read becomes 0.
    for (std::size_t i = 0; i < fans_.size(); ++i)
        result.push_back({fans_[i].index, values[2 * i].value_or(0), values[2 * i + 1].value_or(0)});
    return result;
}

FanSpeeds SMCFanHardware::fanSpeeds() { return read(false, true).speeds; }

std::optional<double> SMCFanHardware::dieTemperature() { return read(true, false).dieTemperature; }

FanReadings SMCFanHardware::readings() { return read(true, true); }

FanReadings SMCFanHardware::read(bool temperature, bool speeds) {
    FanReadings readings;
    if (!smc_) return readings;
    // Searching again is allowed while no sensor has been found, but only for three runs, so a Mac
    // without usable sensors doesn't enumerate its keys at every reading.
    if (temperature && dieSensors_.empty() && discoveryAttempts_ < maximumDiscoveryRuns) discoverSensors();
    std::vector<std::string> keys;
    if (temperature) keys = dieSensors_;
    // Marks where sensors end and fans begin in the shared list: with 10 sensors, value 11 belongs
    // to the fan at position 1.
    const std::size_t firstFan = keys.size();
    if (speeds)
        for (const auto& fan : fans_) keys.push_back(*fan.actual());
    const auto values = smc_->readValues(keys);
    for (std::size_t i = 0; i < firstFan; ++i) {
        const auto& value = values[i];
        if (value && SMCTemperatureKeys::isPlausible(*value) && (!readings.dieTemperature || *value > *readings.dieTemperature))
            readings.dieTemperature = value;
    }
    for (std::size_t i = firstFan; i < keys.size(); ++i) {
        const auto& rpm = values[i];
        // A speed that is unread or out of range is left out of the map, so a stopped fan,
        // reported as 0, stays distinct from an unknown one.
        if (rpm && std::isfinite(*rpm) && *rpm >= 0 && *rpm < maximumSpeed) readings.speeds[fans_[i - firstFan].index] = *rpm;
    }
    return readings;
}

void SMCFanHardware::discoverSensors() {
    ++discoveryAttempts_;
    std::vector<std::string> candidates;
    for (auto& key : smc_->allKeys())
        if (SMCTemperatureKeys::isCPUDie(key) || SMCTemperatureKeys::isGPUDie(key)) candidates.push_back(std::move(key));
    const auto values = smc_->readValues(candidates);
    std::vector<std::string> cpu, gpu;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!values[i] || !SMCTemperatureKeys::isPlausible(*values[i])) continue;
        (SMCTemperatureKeys::isCPUDie(candidates[i]) ? cpu : gpu).push_back(candidates[i]);
    }
    // Each kind has its own cap, so many CPU sensors can't crowd out the GPU ones. Of 48 CPU keys
    // every second one is kept, at 0, 2, 4 and so on.
    dieSensors_ = evenlySpaced(cpu, maximumSensorsPerKind);
    for (auto& key : evenlySpaced(gpu, maximumSensorsPerKind)) dieSensors_.push_back(std::move(key));
}

// Fans without a target are left as they are. The first failure ends the loop with earlier fans
// still in manual mode, which release undoes.
bool SMCFanHardware::hold(const FanSpeeds& targets) {
    if (!smc_ || support_.value != FanControlSupport::supported) return false;
    for (const auto& fan : fans_) {
        const auto target = targets.find(fan.index);
        if (target == targets.end()) continue;
        if (!readsExactly(smc_->readValue(fan.mode), SMCFanKeys::manualMode)) {
            smc_->write(*fan.target(), target->second);  // some controllers want the target first
            if (!setManualMode(fan)) return false;
        }
        // This write decides the result. The one made before the mode switch may be refused, so
        // its outcome is ignored.
        if (!smc_->write(*fan.target(), target->second)) return false;
    }
    return true;
}

// Tries the mode key directly, and turns to the unlock only when that is refused. Once unlocked,
// the controller may take a while to accept the mode, hence the repeated writes. In the worst case
// the caller is blocked for 0.45 + 0.5 + 7.9 = 8.85 seconds of sleep.
bool SMCFanHardware::setManualMode(const SMCFanKeys& fan) {
    if (smc_->write(fan.mode, SMCFanKeys::manualMode)) return true;
    if (!hasUnlock_) return false;
    if (!readsExactly(smc_->readValue(SMCFanKeys::unlock), 1)) {
        bool unlocked = false;
        for (int attempt = 1; attempt <= 10 && !unlocked; ++attempt) {
            unlocked = smc_->write(SMCFanKeys::unlock, 1);
            if (!unlocked && attempt < 10) sleep_(0.05);
        }
        if (!unlocked) return false;
        sleep_(0.5);
    }
    for (int attempt = 1; attempt <= 80; ++attempt) {
        if (smc_->write(fan.mode, SMCFanKeys::manualMode)) return true;
        if (attempt < 80) sleep_(0.1);
    }
    return false;
}

bool SMCFanHardware::isHolding(const FanSpeeds& targets) {
    if (!smc_) return false;
    for (const auto& fan : fans_) {
        const auto target = targets.find(fan.index);
        if (target == targets.end()) continue;
        if (!readsExactly(smc_->readValue(fan.mode), SMCFanKeys::manualMode)) return false;
        // An unreadable target counts as -1000, too far from any real speed to pass the tolerance.
        const double current = smc_->readValue(*fan.target()).value_or(-1000);
        // Written as a negated "less than" so that a NaN counts as drift. For a target of 5349, a
        // reading of 5300 (49 off) passes and 5299 (50 off) fails.
        if (!(std::abs(current - target->second) < driftTolerance)) return false;
    }
    return true;
}

// Goes through all the fans even when one refuses, so a single failure doesn't keep the others in
// manual mode. Fans already in automatic or system mode are skipped, which makes a repeated call
// cheap.
bool SMCFanHardware::release() {
    if (!smc_) return true;
    bool succeeded = true;
    for (const auto& fan : fans_) {
        const auto mode = smc_->readValue(fan.mode);
        if (mode && (*mode == SMCFanKeys::automaticMode || *mode == SMCFanKeys::systemMode)) continue;
        if (!smc_->write(fan.mode, SMCFanKeys::automaticMode)) {
            succeeded = false;
            continue;
        }
        // The mode is already handed back here, so this write's result is ignored; a minimum
        // outside 300 to 6000 is not written at all.
        if (const auto minimum = smc_->readValue(*fan.minimum()); minimum && *minimum >= 300 && *minimum <= 6000)
            smc_->write(*fan.target(), *minimum);
    }
    // The unlock is cleared only after each fan was given back; otherwise it stays set for the
    // next attempt.
    if (hasUnlock_ && succeeded) {
        if (readsExactly(smc_->readValue(SMCFanKeys::unlock), 1)) return smc_->write(SMCFanKeys::unlock, 0);
        return true;
    }
    return succeeded;
}

}  // namespace calvane

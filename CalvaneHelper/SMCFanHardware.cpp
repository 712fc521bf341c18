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

SMCFanHardware::SMCFanHardware(std::shared_ptr<SMCConnection> smc)
    : SMCFanHardware(smc, smc ? isIntelMac() : false, sleepFor) {}

SMCFanHardware::SMCFanHardware(std::shared_ptr<SMCConnection> smc, bool intelMac, Sleep sleep)
    : smc_(std::move(smc)), sleep_(std::move(sleep)) {
    if (!smc_) {
        support_ = FanControlSupport::makeUnsupported(std::string(cannotOpenReason));
        return;
    }
    int count = 0;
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
    for (const auto& fan : fans_)
        result.push_back({fan.index, smc_->readValue(*fan.minimum()).value_or(0),
                          smc_->readValue(*fan.maximum()).value_or(0)});
    return result;
}

FanSpeeds SMCFanHardware::fanSpeeds() {
    FanSpeeds speeds;
    if (!smc_) return speeds;
    for (const auto& fan : fans_) {
        const auto rpm = smc_->readValue(*fan.actual());
        if (rpm && std::isfinite(*rpm) && *rpm >= 0 && *rpm < maximumSpeed) speeds[fan.index] = *rpm;
    }
    return speeds;
}

void SMCFanHardware::discoverSensors() {
    ++discoveryAttempts_;
    std::vector<std::string> cpu, gpu;
    for (const auto& key : smc_->allKeys()) {
        const bool isCPU = SMCTemperatureKeys::isCPUDie(key), isGPU = SMCTemperatureKeys::isGPUDie(key);
        if (!isCPU && !isGPU) continue;
        const auto value = smc_->readValue(key);
        if (!value || !SMCTemperatureKeys::isPlausible(*value)) continue;
        (isCPU ? cpu : gpu).push_back(key);
    }
    dieSensors_ = evenlySpaced(cpu, maximumSensorsPerKind);
    for (auto& key : evenlySpaced(gpu, maximumSensorsPerKind)) dieSensors_.push_back(std::move(key));
}

std::optional<double> SMCFanHardware::dieTemperature() {
    if (!smc_) return std::nullopt;
    if (dieSensors_.empty() && discoveryAttempts_ < maximumDiscoveryRuns) discoverSensors();
    std::optional<double> hottest;
    for (const auto& key : dieSensors_) {
        const auto value = smc_->readValue(key);
        if (value && SMCTemperatureKeys::isPlausible(*value) && (!hottest || *value > *hottest)) hottest = value;
    }
    return hottest;
}

bool SMCFanHardware::hold(const FanSpeeds& targets) {
    if (!smc_ || support_.value != FanControlSupport::supported) return false;
    for (const auto& fan : fans_) {
        const auto target = targets.find(fan.index);
        if (target == targets.end()) continue;
        if (!readsExactly(smc_->readValue(fan.mode), SMCFanKeys::manualMode)) {
            smc_->write(*fan.target(), target->second);  // some controllers want the target first
            if (!setManualMode(fan)) return false;
        }
        if (!smc_->write(*fan.target(), target->second)) return false;
    }
    return true;
}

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
        const double current = smc_->readValue(*fan.target()).value_or(-1000);
        if (!(std::abs(current - target->second) < driftTolerance)) return false;
    }
    return true;
}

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
        if (const auto minimum = smc_->readValue(*fan.minimum()); minimum && *minimum >= 300 && *minimum <= 6000)
            smc_->write(*fan.target(), *minimum);
    }
    if (hasUnlock_ && succeeded) {
        if (readsExactly(smc_->readValue(SMCFanKeys::unlock), 1)) return smc_->write(SMCFanKeys::unlock, 0);
        return true;
    }
    return succeeded;
}

}  // namespace calvane

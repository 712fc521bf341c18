// The fans as the daemon sees them through its SMC connection: the fans whose keys
// resolve (at most 8), their limits and speeds, the hottest plausible die temperature,
// and holding, checking and releasing fans under the three key schemes (lower-case mode
// keys written directly; capitalised ones behind the "Ftst" unlock; capitalised ones
// written directly). Support is decided once, at construction.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CalvaneCore/SMCKeys.hpp"
#include "CalvaneHelper/FanHardware.hpp"
#include "CalvaneHelper/SMCConnection.hpp"

namespace calvane {

class SMCFanHardware final : public FanHardware {
public:
    static constexpr int maximumFans = 8;
    static constexpr std::size_t maximumSensorsPerKind = 24;
    static constexpr int maximumDiscoveryRuns = 3;
    static constexpr double maximumSpeed = 20000;
    static constexpr double driftTolerance = 50;

    static constexpr std::string_view cannotOpenReason =
        "Calvane can't open this Mac's System Management Controller.";
    static constexpr std::string_view appleSiliconReason = "Fan control needs a Mac with Apple silicon.";

    using Sleep = std::function<void(double seconds)>;

    // Over this process's machine, sleeping for real.
    explicit SMCFanHardware(std::shared_ptr<SMCConnection> smc);
    // `intelMac`: the machine is an Intel Mac; `sleep` blocks the caller (tests pass a fake).
    SMCFanHardware(std::shared_ptr<SMCConnection> smc, bool intelMac, Sleep sleep);

    FanControlSupport support() const override { return support_; }
    std::vector<FanLimits> limits() override;
    FanSpeeds fanSpeeds() override;
    std::optional<double> dieTemperature() override;
    FanReadings readings() override;
    bool hold(const FanSpeeds& targets) override;
    bool isHolding(const FanSpeeds& targets) override;
    bool release() override;

    bool setManualMode(const SMCFanKeys& fan);

    const std::shared_ptr<SMCConnection>& smc() const { return smc_; }
    const std::vector<SMCFanKeys>& fans() const { return fans_; }
    bool hasUnlock() const { return hasUnlock_; }
    const std::vector<std::string>& dieSensors() const { return dieSensors_; }
    int discoveryAttempts() const { return discoveryAttempts_; }

private:
    void discoverSensors();
    // The temperature and speeds asked for, their keys read in one request.
    FanReadings read(bool temperature, bool speeds);

    std::shared_ptr<SMCConnection> smc_;
    std::vector<SMCFanKeys> fans_;
    bool hasUnlock_ = false;
    FanControlSupport support_;
    std::vector<std::string> dieSensors_;
    int discoveryAttempts_ = 0;
    Sleep sleep_;
};

// At most `limit` elements spread evenly over `list`: those at ⌊n·i/limit⌋.
template <class T>
std::vector<T> evenlySpaced(const std::vector<T>& list, std::size_t limit) {
    if (limit >= list.size()) return list;
    std::vector<T> picked;
    for (std::size_t i = 0; i < limit; ++i) picked.push_back(list[list.size() * i / limit]);
    return picked;
}

}  // namespace calvane

// The virtual SMC: a profile's key table kept current by its thermal model, the four
// commands of the user client with the SMC's result codes, writes only from root peers,
// the fan modes, targets and unlock as a real SMC handles them, and the test controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/IOKit/SMCParameterBlock.hpp"
#include "VirtualMac/KeyTable.hpp"
#include "VirtualMac/Profiles.hpp"
#include "VirtualMac/ThermalModel.hpp"

namespace calvane::virtualmac {

// The result byte of a reply.
struct SMCResult {
    enum Case : uint8_t {
        success = 0,
        error = 0x01,          // also: a write from a peer that is not root
        busy = 0x80,           // a write refused on purpose by the test controls
        badCommand = 0x82,
        notFound = 0x84,
        notReadable = 0x85,
        notWritable = 0x86,    // a read-only key, or a mode key while fan control is locked
        sizeMismatch = 0x87,
        badArgument = 0x89,    // a value the key does not take
        indexOutOfRange = 0xB8,
    };
};

class VirtualSMC {
public:
    explicit VirtualSMC(MacProfile profile);

    // Answers one request from a peer whose kernel-reported user id is `peerUid`.
    SMCParameterBlock handle(const SMCParameterBlock& request, uint32_t peerUid);

    // Moves the model on by `seconds`; `hostLoad` counts unless a load was set.
    void advance(double seconds, double hostLoad);

    // One test control line; answers "ok" or "error: " and the reason.
    //   load <0..1> | load host
    //   gpu-load <0..1>
    //   stall <fan> on|off
    //   hide-temperatures on|off
    //   refuse-writes <count>
    //   key-count <count> | key-count real
    //   thermal-state nominal|fair|serious|critical | thermal-state auto
    std::string control(std::string_view line);

    const MacProfile& profile() const { return profile_; }
    const ThermalModel& model() const { return model_; }
    KeyTable& keys() { return keys_; }
    std::optional<double> scriptedLoad() const { return scriptedLoad_; }
    // The thermal pressure the system reports: the one a control set, else the model's.
    ThermalState thermalState() const { return thermalStateOverride_.value_or(model_.thermalState()); }
    // The load the model ran on at its last step.
    double load() const { return load_; }

private:
    void buildKeys();
    void refreshKeys();
    uint8_t write(SMCKey& key, const SMCParameterBlock& request);
    std::string modeKey(int fan) const;

    MacProfile profile_;
    ThermalModel model_;
    KeyTable keys_;
    bool unlocked_ = false;
    double settleRemaining_ = 0;
    int refuseWrites_ = 0;
    std::optional<uint32_t> keyCountOverride_;
    std::optional<double> scriptedLoad_;
    std::optional<ThermalState> thermalStateOverride_;
    double gpuLoad_ = 0;
    double load_ = 0;
};

}  // namespace calvane::virtualmac

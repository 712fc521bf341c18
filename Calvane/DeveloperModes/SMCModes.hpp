// Every fan's mode, target and actual speed read straight from the SMC and summed up in one
// line, so a developer sees what the controller really holds whatever the daemon says.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CalvaneCore/SMCKeys.hpp"
#include "CalvaneCore/SMCValue.hpp"

namespace calvane {

class SMCModes {
public:
    static constexpr int maximumFans = 8;

    // The application's own SMC reader; no fans when it cannot be opened.
    SMCModes();
    // Any key source (none: no SMC).
    explicit SMCModes(std::shared_ptr<SMCKeySource> smc);

    const std::vector<SMCFanKeys>& fans() const { return fans_; }

    // "F0Md=0 target 1200 actual 1201 rpm; F1Md=…", or "no fan keys"; read anew each time.
    std::string summary() const;

private:
    std::shared_ptr<SMCKeySource> smc_;
    std::vector<SMCFanKeys> fans_;
};

}  // namespace calvane

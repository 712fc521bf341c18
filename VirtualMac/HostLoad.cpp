/*
 * Turns the cumulative CPU times in /proc/stat into the average number of busy CPUs between two
 * calls. The object keeps the last reading, so the first call has no result and later ones cover
 * the time since the previous successful reading.
 */
#include "VirtualMac/HostLoad.hpp"

#include <fstream>
#include <sstream>

namespace calvane::virtualmac {

std::optional<double> HostLoad::busyCPUs() {
    std::ifstream in(root_ + "/proc/stat");
    if (!in) return std::nullopt;
    uint64_t busy = 0, total = 0;
    int cpus = 0;
    bool sawTotal = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cpu", 0) != 0) continue;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != "cpu") {
            ++cpus;
            continue;
        }
        // user nice system idle iowait irq softirq steal (guest time is inside user)
        uint64_t v[8] = {};
        for (auto& x : v) fields >> x;
        // A line with fewer columns runs into its end and leaves the rest at zero, which is
        // accepted.
        if (!fields && !fields.eof()) return std::nullopt;
        for (auto x : v) total += x;
        busy = total - v[3] - v[4];
        sawTotal = true;
    }
    if (!sawTotal || cpus == 0) return std::nullopt;
    std::optional<double> result;
    // With 4 CPUs, 100 busy ticks out of 400 give 1.0.
    if (previousTotal_ && total > *previousTotal_ && busy >= *previousBusy_)
        result = static_cast<double>(busy - *previousBusy_) / static_cast<double>(total - *previousTotal_) * cpus;
    previousBusy_ = busy;
    previousTotal_ = total;
    return result;
}

}  // namespace calvane::virtualmac

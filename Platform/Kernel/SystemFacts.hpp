// The raw facts of the machine behind the sysctl, Mach timebase, OS version and power
// source stand-ins: sysctl values as the bytes the kernel would hand out, and where they
// come from (the virtual Mac's facts file while it runs, else the Linux host).
//
// Facts file: JSON written atomically by the virtual Mac beside its SMC socket
// (`<socket>.facts`) and removed when it exits:
//   {"sysctl": [{"name": "hw.model", "string": "Mac14,9"},
//               {"name": "hw.optional.arm64", "int32": 1},
//               {"name": "hw.tbfrequency", "int64": 1000000000},
//               {"name": "x", "bytes": [1, 2]}, ...],
//    "osVersion": [15, 3, 1], "powerSources": ["InternalBattery"], "timebase": [1, 1]}
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace calvane {

// One sysctl value: a number, a text (handed out with a terminating zero byte) or raw bytes.
using SysctlValue = std::variant<int32_t, int64_t, std::string, std::vector<uint8_t>>;

// The bytes the kernel hands out for a value: numbers in the host's byte order.
std::vector<uint8_t> sysctlBytes(const SysctlValue& value);

struct SystemFacts {
    std::map<std::string, SysctlValue> sysctl;
    // Major, minor and patch version of the operating system.
    std::vector<int> osVersion{0, 0, 0};
    // The "Type" of each power source, as the power-source list reports it
    // ("InternalBattery", "UPS").
    std::vector<std::string> powerSources;
    // The Mach timebase fraction; ticks are nanoseconds here.
    uint32_t timebaseNumer = 1;
    uint32_t timebaseDenom = 1;

    friend bool operator==(const SystemFacts&, const SystemFacts&) = default;
};

// The facts as the facts file's JSON text, and back (nothing for malformed text).
std::string encodeFactsFile(const SystemFacts& facts);
std::optional<SystemFacts> decodeFactsFile(const std::string& text);

// `<socketPath>.facts`.
std::string factsPathForSocket(const std::string& socketPath);

// Where the Linux host's facts are read; tests point these at a fake tree.
struct LinuxHostSources {
    std::string root = "/";     // holds proc/cpuinfo, sys/class/dmi/id, sys/class/power_supply
    std::string machine;        // uname's machine; empty: this host's
    std::string release;        // uname's release; empty: this host's
};

// The Linux host's facts: "hw.optional.arm64" 1 on aarch64 (absent elsewhere, as on an
// Intel Mac), "sysctl.proc_translated" 0, "hw.tbfrequency" 1 GHz, "hw.model" from the DMI
// product name, "machdep.cpu.brand_string" from the first "model name" of /proc/cpuinfo,
// the version numbers of the kernel release, and an "InternalBattery" for each power
// supply of type "Battery" whose scope is not "Device" (a peripheral's battery).
SystemFacts linuxHostFacts(const LinuxHostSources& sources = {});

// The text of a file the virtual Mac at `socketPath` publishes (read without blocking, at
// most `limit` bytes), only while its SMC socket answers (smcListening, over the connection
// kept for that): a file left behind by a virtual Mac that died is not trusted.
std::optional<std::string> virtualMacFile(const std::string& socketPath, const std::string& path, std::size_t limit);

// The virtual Mac's facts when its facts file reads and its SMC socket answers.
std::optional<SystemFacts> virtualMacFacts(const std::string& socketPath);

// This process's facts, decided on first use (thread-safely) and fixed afterwards: the
// virtual Mac's at smcSocketPath() while it runs, else the Linux host's.
const SystemFacts& processSystemFacts();

}  // namespace calvane

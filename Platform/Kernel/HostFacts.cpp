/*
 * Works out what the programs need to know about the host from a SystemFacts value: sysctl values,
 * platform, translation, fan behaviour and tick length. The functions that take facts compute anew
 * at each call, so different facts can be examined in one process. Those without pass in the
 * process's own facts, and the platform, fan, translation and tick results are then kept in
 * function-local statics. Both forms of systemSummary end in the same formatter.
 */
#include "Platform/Kernel/HostFacts.hpp"

#include <cstring>
#include <vector>

#include "CalvaneCore/UTF8.hpp"
#include "Platform/Kernel/Sysctl.hpp"

namespace calvane {

std::optional<int32_t> sysctlInt32(const SystemFacts& facts, std::string_view name) {
    int32_t value = 0;
    std::size_t size = sizeof value;
    // An 8-byte value does not fit and makes the call fail with ENOMEM, so it gives nothing rather
    // than a cut-off number.
    if (kernel::sysctlbyname(facts, std::string(name).c_str(), &value, &size) != 0) return std::nullopt;
    return value;
}

std::optional<uint64_t> sysctlInt64(const SystemFacts& facts, std::string_view name) {
    uint8_t buffer[8] = {};
    std::size_t size = sizeof buffer;
    if (kernel::sysctlbyname(facts, std::string(name).c_str(), buffer, &size) != 0) return std::nullopt;
    // The call sets `size` to the bytes it copied. Four bytes are widened without sign, so
    // 0xFFFFFFFF becomes 4294967295 and not the largest 64-bit number.
    if (size == 4) {
        uint32_t low;
        std::memcpy(&low, buffer, sizeof low);
        return low;
    }
    uint64_t value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

std::optional<std::string> sysctlString(const SystemFacts& facts, std::string_view name) {
    // A string_view need not end in a zero byte, so the name is copied before it goes out as a C
    // string.
    const std::string key(name);
    std::size_t size = 0;
    if (kernel::sysctlbyname(facts, key.c_str(), nullptr, &size) != 0 || size == 0) return std::nullopt;
    std::vector<char> buffer(size, '\0');
    if (kernel::sysctlbyname(facts, key.c_str(), buffer.data(), &size) != 0) return std::nullopt;
    std::string_view bytes(buffer.data(), buffer.size());
    // Drops the terminator that sysctl strings carry: the 8 bytes of "Mac14,2" and its zero give 7
    // characters. A value without a zero byte is used whole.
    if (const auto zero = bytes.find('\0'); zero != std::string_view::npos) bytes = bytes.substr(0, zero);
    return utf8::decodeReplacingInvalid(bytes);
}

std::string macOSVersion(const SystemFacts& facts) {
    std::string out;
    // Always writes three parts: {14, 5} becomes "14.5.0", and a fourth number would be ignored.
    for (std::size_t i = 0; i < 3; ++i) {
        if (i) out += '.';
        out += std::to_string(i < facts.osVersion.size() ? facts.osVersion[i] : 0);
    }
    return out;
}

bool hasInternalBattery(const SystemFacts& facts) {
    for (const auto& type : facts.powerSources)
        if (type == "InternalBattery") return true;
    return false;
}

bool detectIntelMac(const SystemFacts& facts) {
    // The optionals are passed on as they are, so detect can tell a missing sysctl from one that
    // is 0.
    const auto platform = HardwarePlatform::detect(sysctlInt32(facts, "hw.optional.arm64"),
                                                   sysctlInt32(facts, "sysctl.proc_translated"),
                                                   HardwarePlatform::runningSlice() == "arm64");
    return platform == HardwarePlatform::intel;
}

FanRest detectHostFanRest(const SystemFacts& facts) {
    const HardwarePlatform platform = detectIntelMac(facts) ? HardwarePlatform::intel : HardwarePlatform::appleSilicon;
    return FanRest::detect(platform, hasInternalBattery(facts));
}

// A missing sysctl counts as not translated, because an empty optional never equals 1.
bool detectTranslated(const SystemFacts& facts) { return sysctlInt32(facts, "sysctl.proc_translated") == 1; }

double detectTicksToNanoseconds(const SystemFacts& facts) {
    kernel::mach_timebase_info_data_t info;
    // `info` is declared without values, so a failed call must not leave it unset for the next
    // line.
    if (kernel::mach_timebase_info(facts, &info) != 0) info = {};
    // A missing hw.tbfrequency goes in as an empty optional, not as a frequency of 0.
    return KernelTimebase::nanosecondsPerTick(info.numer, info.denom, detectTranslated(facts),
                                              sysctlInt64(facts, "hw.tbfrequency"));
}

namespace {

// Gives a line such as "Mac14,2, unknown, macOS 14.5.0; ... sensors, arm64 slice; ...", with
// "unknown" for a missing model or brand. Platform and slice are named separately because under
// Rosetta the process runs a different slice from the machine's own.
std::string summary(const std::optional<std::string>& model, const std::optional<std::string>& brand,
                    const std::string& version, bool intel, bool translated, FanRest rest) {
    std::string out = model.value_or("unknown");
    out += ", ";
    out += brand.value_or("unknown");
    out += ", macOS " + version;
    out += "; ";
    out += (intel ? HardwarePlatform(HardwarePlatform::intel) : HardwarePlatform(HardwarePlatform::appleSilicon)).rawValue();
    out += " sensors, ";
    out += HardwarePlatform::runningSlice();
    out += " slice";
    if (translated) out += " under Rosetta";
    out += "; ";
    out += rest.rawValue();
    return out;
}

}  // namespace

std::string systemSummary(const SystemFacts& facts) {
    return summary(sysctlString(facts, "hw.model"), sysctlString(facts, "machdep.cpu.brand_string"),
                   macOSVersion(facts), detectIntelMac(facts), detectTranslated(facts), detectHostFanRest(facts));
}

std::optional<int32_t> sysctlInt32(std::string_view name) { return sysctlInt32(processSystemFacts(), name); }
std::optional<uint64_t> sysctlInt64(std::string_view name) { return sysctlInt64(processSystemFacts(), name); }
std::optional<std::string> sysctlString(std::string_view name) { return sysctlString(processSystemFacts(), name); }
std::string macOSVersion() { return macOSVersion(processSystemFacts()); }
bool hasInternalBattery() { return hasInternalBattery(processSystemFacts()); }

bool isIntelMac() {
    // Computed by the first caller and then fixed for the life of the process; detectIntelMac is
    // the way to ask about other facts.
    static const bool value = detectIntelMac(processSystemFacts());
    return value;
}

FanRest hostFanRest() {
    static const FanRest value = detectHostFanRest(processSystemFacts());
    return value;
}

bool isTranslated() {
    static const bool value = detectTranslated(processSystemFacts());
    return value;
}

double machTicksToNanoseconds() {
    static const double value = detectTicksToNanoseconds(processSystemFacts());
    return value;
}

std::string systemSummary() {
    // The two strings, and the version, are looked up again at each call, while the other three
    // values come from the statics above.
    return summary(sysctlString("hw.model"), sysctlString("machdep.cpu.brand_string"), macOSVersion(), isIntelMac(),
                   isTranslated(), hostFanRest());
}

}  // namespace calvane

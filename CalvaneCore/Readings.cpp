/*
 * Works out the kind of Mac and how its fans rest, turns fan speeds into levels and names, filters
 * power figures, and converts the records to and from JSON. The functions keep no state and work
 * from their arguments or their own record. FanReading's level and isAboveIdle both measure from
 * idleRPM, so a change there moves both. The coders lean on the strict readers of calvane::json,
 * whose exceptions pass through to the caller.
 */
#include "CalvaneCore/Readings.hpp"

#include <algorithm>
#include <cmath>

#include "CalvaneCore/RawValue.hpp"

namespace calvane {

const std::array<HardwarePlatform, 2> HardwarePlatform::allCases{HardwarePlatform::appleSilicon,
                                                                   HardwarePlatform::intel};

std::string_view HardwarePlatform::rawValue() const { return value == appleSilicon ? "Apple silicon" : "Intel"; }

std::optional<HardwarePlatform> HardwarePlatform::fromRawValue(std::string_view raw) {
    return caseWithRawValue(allCases, raw);
}

HardwarePlatform HardwarePlatform::detect(std::optional<int> arm64, std::optional<int> translated,
                                          bool runningSliceIsARM) {
    // One sign is enough, and an absent value does not equal 1. An x86_64 build with translated ==
    // 1 gives appleSilicon, though runningSlice still says "x86_64".
    if (runningSliceIsARM || arm64 == 1 || translated == 1) return appleSilicon;
    return intel;
}

std::string_view HardwarePlatform::runningSlice() {
#if defined(__aarch64__) || defined(__arm64__)
    return "arm64";
#else
    return "x86_64";
#endif
}

const std::array<FanRest, 2> FanRest::allCases{FanRest::stops, FanRest::turnsSlowly};

std::string_view FanRest::rawValue() const { return value == stops ? "fans stop when cool" : "fans idle at minimum"; }

std::optional<FanRest> FanRest::fromRawValue(std::string_view raw) {
    return caseWithRawValue(allCases, raw);
}

FanRest FanRest::detect(HardwarePlatform platform, bool hasInternalBattery) {
    // Apple silicon without an internal battery and every Intel Mac get turnsSlowly.
    return platform == HardwarePlatform::appleSilicon && hasInternalBattery ? stops : turnsSlowly;
}

double KernelTimebase::nanosecondsPerTick(uint32_t numer, uint32_t denom, bool translated,
                                          std::optional<uint64_t> kernelTicksPerSecond) {
    // A translated process ignores numer and denom. At 24,000,000 ticks per second a tick lasts
    // 1e9 / 24e6 = 41.67 ns, the same length as the fallback for an absent or zero rate.
    if (translated) {
        if (kernelTicksPerSecond && *kernelTicksPerSecond != 0)
            return 1'000'000'000.0 / static_cast<double>(*kernelTicksPerSecond);
        return 41.666666666666664;
    }
    if (numer != 0 && denom != 0) return static_cast<double>(numer) / static_cast<double>(denom);
    return 1;
}

double FanReading::idleRPM() const {
    if (!idlesAtMinimum) return 0;
    return std::max(minimumRPM, restingRPM.value_or(0));
}

double FanReading::level(double s) const {
    // A fan that stops when cool has idleRPM 0, but its level still starts at minimumRPM. For an
    // idling fan with minimum 1200, resting 1500 and maximum 6000, the floor is 1500, so 3750 rpm
    // gives 2250 / 4500 = 0.5.
    const double floor = std::max(minimumRPM, idleRPM());
    if (s < 1 || maximumRPM <= floor) return 0;
    const double l = (s - floor) / (maximumRPM - floor);
    // The negated test also turns NaN into 0.
    if (!(l > 0)) return 0;
    return std::min(l, 1.0);
}

bool FanReading::isAboveIdle() const {
    if (rpm < 1) return false;
    if (!idlesAtMinimum) return true;
    // Minimum 1200 and maximum 6000 give a margin of 240 rpm; a range under 2000 rpm gets 100.
    const double margin = std::max(0.05 * (maximumRPM - minimumRPM), 100.0);
    return rpm - idleRPM() > margin;
}

std::string FanReading::name(int fanCount) const {
    if (fanCount == 1) return "Fan";
    if (fanCount == 2) return index == 0 ? "Left" : "Right";
    // Widened before adding 1, so the largest int index cannot overflow.
    return "Fan " + std::to_string(static_cast<long long>(index) + 1);
}

double level(const std::vector<FanReading>& fans) {
    if (fans.empty()) return 0;
    double sum = 0;
    for (const auto& fan : fans) sum += fan.level();
    return sum / static_cast<double>(fans.size());
}

double averageRPM(const std::vector<FanReading>& fans) {
    double sum = 0;
    int count = 0;
    for (const auto& fan : fans) {
        // Stopped fans are left out here, while level counts them: speeds 2000 and 0 average 2000.
        if (fan.rpm >= 1) {
            sum += fan.rpm;
            ++count;
        }
    }
    return count == 0 ? 0 : sum / count;
}

std::optional<double> PowerReading::plausible(std::optional<double> watts) {
    if (!watts || !std::isfinite(*watts) || *watts < 0 || *watts >= 1000) return std::nullopt;
    return watts;
}

PowerReading PowerReading::limitedToSystem() const {
    if (!systemWatts || !(*systemWatts > 0)) return *this;
    // A system figure of 10 W allows each component up to 16 W; their sum is not checked.
    const double limit = *systemWatts * 1.5 + 1;
    auto limited = [limit](std::optional<double> watts) -> std::optional<double> {
        if (watts && *watts <= limit) return watts;
        return std::nullopt;
    };
    return {systemWatts, limited(cpuWatts), limited(gpuWatts), limited(aneWatts), limited(dramWatts)};
}

}  // namespace calvane

namespace calvane::json {

FanReading Coder<FanReading>::decode(const Value& v) {
    requireObject(v);
    // The values fill the fields by position, so their order must match the declaration of
    // FanReading. Reading runs left to right and the first missing or wrong member throws.
    return FanReading{required<int>(v, "index"),          required<double>(v, "rpm"),
                      required<double>(v, "minimumRPM"),  required<double>(v, "maximumRPM"),
                      required<double>(v, "targetRPM"),   required<bool>(v, "idlesAtMinimum"),
                      optional<double>(v, "restingRPM")};
}

Value Coder<FanReading>::encode(const FanReading& f) {
    Value v = Value::object();
    put(v, "index", f.index);
    put(v, "rpm", f.rpm);
    put(v, "minimumRPM", f.minimumRPM);
    put(v, "maximumRPM", f.maximumRPM);
    put(v, "targetRPM", f.targetRPM);
    put(v, "idlesAtMinimum", f.idlesAtMinimum);
    putOptional(v, "restingRPM", f.restingRPM);
    return v;
}

PowerReading Coder<PowerReading>::decode(const Value& v) {
    requireObject(v);
    // No key is required: an empty object gives a reading with every figure absent.
    return PowerReading{optional<double>(v, "systemWatts"), optional<double>(v, "cpuWatts"),
                        optional<double>(v, "gpuWatts"), optional<double>(v, "aneWatts"),
                        optional<double>(v, "dramWatts")};
}

Value Coder<PowerReading>::encode(const PowerReading& p) {
    Value v = Value::object();
    putOptional(v, "systemWatts", p.systemWatts);
    putOptional(v, "cpuWatts", p.cpuWatts);
    putOptional(v, "gpuWatts", p.gpuWatts);
    putOptional(v, "aneWatts", p.aneWatts);
    putOptional(v, "dramWatts", p.dramWatts);
    return v;
}

TemperatureReading Coder<TemperatureReading>::decode(const Value& v) {
    requireObject(v);
    return TemperatureReading{optional<double>(v, "cpu"), optional<double>(v, "gpu")};
}

Value Coder<TemperatureReading>::encode(const TemperatureReading& t) {
    Value v = Value::object();
    putOptional(v, "cpu", t.cpu);
    putOptional(v, "gpu", t.gpu);
    return v;
}

}  // namespace calvane::json

/*
 * Turns key values into fan, temperature and power readings. Fans, temperatures and power all read
 * through readCode or readCodes, where a missing source, a missing key and an undecodable value
 * alike become an empty optional. temperatures first lets discoverSensors fill the CPU and GPU
 * sensor lists, which are kept between calls, while fans and power ask for fixed key names each
 * time. fans also keeps one RestingSpeed per fan index, so its resting figures depend on earlier
 * calls.
 */
#include "CalvaneCore/SMCSensorReader.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "CalvaneCore/SMCKeys.hpp"
#include "CalvaneCore/UTF8.hpp"

namespace calvane {

namespace {

constexpr int maximumFans = 8;
constexpr std::size_t maximumSensors = 24;

// Intel keys that follow no naming pattern; the GPU set is tested first.
const std::array<std::string_view, 5> intelGPUKeys = {"TCGC", "TCGc", "TGDD", "TGDE", "TGDF"};
const std::array<std::string_view, 5> intelCPUKeys = {"TCXC", "TCXc", "TCSA", "TCSc", "TCMX"};

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// A group of power keys tried in order, with the range a counted value must lie in.
struct PowerGroup {
    std::vector<std::string_view> keys;
    bool lowerInclusive;  // 0 <= v instead of 0 < v
    double upperBound;    // v < upperBound
};

const PowerGroup systemGroup{{"PSTR"}, false, 1000};
const PowerGroup cpuGroup{{"PCPC", "PCPT", "PCTR", "PC0R"}, true, 500};
const PowerGroup gpuPackageGroup{{"PCPG"}, true, 500};
// Kept apart from the package group because power() adds the two figures; in one group the second
// would be only a fallback for the first.
const PowerGroup gpuRailGroup{{"PG0R", "PGTR"}, true, 500};

// Keeps at most 24 keys, spread evenly over the list, the first always kept.
std::vector<uint32_t> thinned(std::vector<uint32_t> keys) {
    const std::size_t n = keys.size();
    if (n <= maximumSensors) return keys;
    std::vector<uint32_t> kept;
    kept.reserve(maximumSensors);
    // With 48 keys this keeps indices 0, 2, 4 up to 46; with 25 it keeps 0 to 23 and drops the
    // last. As n is above 24 here, the indices strictly rise and no position is taken twice.
    for (std::size_t i = 0; i < maximumSensors; ++i) kept.push_back(keys[i * n / maximumSensors]);
    return kept;
}

}  // namespace

SMCSensorLayout SMCSensorLayout::forPlatform(HardwarePlatform platform) {
    return {platform, {5, platform == HardwarePlatform::appleSilicon ? 130.0 : 128.0}};
}

std::optional<SMCSensorLayout::TemperatureKind> SMCSensorLayout::temperatureKind(std::string_view key) const {
    // Also rules out an empty key before key[0] is read below.
    if (utf8::codePointCount(key) != 4) return std::nullopt;
    if (platform == HardwarePlatform::appleSilicon) {
        if (SMCTemperatureKeys::isCPUDie(key)) return TemperatureKind::cpu;
        if (SMCTemperatureKeys::isGPUDie(key)) return TemperatureKind::gpu;
        return std::nullopt;
    }
    if (key[0] != 'T') return std::nullopt;
    // The listed names have a letter in third place, so the digit test below would refuse them;
    // they must be matched before it. A key such as "TC0P" is left to the pattern and comes out as
    // CPU.
    if (std::ranges::find(intelGPUKeys, key) != intelGPUKeys.end()) return TemperatureKind::gpu;
    if (std::ranges::find(intelCPUKeys, key) != intelCPUKeys.end()) return TemperatureKind::cpu;
    // Four characters that are all ASCII take exactly four bytes, so byte positions are safe
    // once the earlier ones matched ASCII characters.
    if (key.size() != 4 || !isAsciiDigit(key[2])) return std::nullopt;
    if (key[1] == 'C' && contains("CcDEFPp", key[3])) return TemperatureKind::cpu;
    if (key[1] == 'G' && contains("DdEFPp", key[3])) return TemperatureKind::gpu;
    return std::nullopt;
}

double RestingSpeed::allowance(double minimumRPM, double maximumRPM) {
    const double difference = maximumRPM - minimumRPM;
    // std::max would hand a NaN first argument straight back, so it is replaced by the floor here.
    if (std::isnan(difference)) return 300;
    // Limits of 1200 and 6000 RPM allow 480; limits of 2000 and 4000 would give 200 and so get
    // 300.
    return std::max(0.1 * difference, 300.0);
}

// Until three accepted samples in a row lie within 50 RPM of each other, each sample becomes the
// provisional speed. From then on only a steady window of three changes the figure: a fall is
// taken at once, a rise by 5 RPM a call at most.
std::optional<double> RestingSpeed::observe(double speed, double minimumRPM, double maximumRPM) {
    // A fan that stands still or runs well below its minimum (under 1080 for a minimum of 1200) is
    // not idling at it. The window starts over, so samples from before and after the gap are not
    // averaged together, but the learned speed stays.
    if (speed < 1 || speed < 0.9 * minimumRPM) {
        recent.clear();
        return rpm;
    }
    // Clamped between the minimum and the minimum plus allowance: with limits of 1200 and 6000, a
    // speed of 1150 counts as 1200 and one of 3000 as 1680. A fan under load thus cannot teach a
    // resting speed above that cap.
    const double sample = std::min(minimumRPM + allowance(minimumRPM, maximumRPM), std::max(speed, minimumRPM));
    recent.push_back(sample);
    if (recent.size() > 3) recent.erase(recent.begin(), recent.end() - 3);
    if (!settled) rpm = sample;
    if (recent.size() == 3) {
        const auto [low, high] = std::ranges::minmax(recent);
        if (high - low <= 50) {
            double average = (recent[0] + recent[1] + recent[2]) / 3;
            // From a settled 1200, a fan holding 1300 gives 1205, then 1210 on the next call, so a
            // spell of steady load moves the figure only slowly.
            if (settled && rpm) average = std::min(average, *rpm + 5);
            rpm = average;
            settled = true;
            return average;
        }
    }
    return rpm;
}

SMCSensorReader::SMCSensorReader(std::shared_ptr<SMCKeySource> source, HardwarePlatform platform,
                                 std::optional<FanRest> fanRest, Clock clock)
    : layout_(SMCSensorLayout::forPlatform(platform)),
      fanRest_(fanRest.value_or(platform == HardwarePlatform::appleSilicon ? FanRest::stops : FanRest::turnsSlowly)),
      source_(std::move(source)),
      clock_(std::move(clock)) {}

std::optional<double> SMCSensorReader::readCode(uint32_t code) {
    if (!source_) return std::nullopt;
    const auto value = source_->value(code);
    if (!value) return std::nullopt;
    return value->number();
}

std::optional<double> SMCSensorReader::read(std::string_view key) { return readCode(SMCDecoding::fourCharCode(key)); }

std::vector<std::optional<double>> SMCSensorReader::readCodes(std::span<const uint32_t> codes) {
    // The result has one entry per code whatever the source answers, and a short answer leaves the
    // tail empty. fans, discoverSensors and temperatures index it by position and rely on this.
    std::vector<std::optional<double>> numbers(codes.size());
    if (!source_ || codes.empty()) return numbers;
    const auto values = source_->values(codes);
    for (std::size_t i = 0; i < codes.size() && i < values.size(); ++i)
        if (values[i]) numbers[i] = values[i]->number();
    return numbers;
}

namespace {

// A fan speed the SMC could mean, negatives read as a standstill.
std::optional<double> plausibleSpeed(std::optional<double> v) {
    // -40 becomes 0, while -100 and 20000 already count as no reading.
    if (!v || !std::isfinite(*v) || *v <= -100 || *v >= 20000) return std::nullopt;
    return std::max(*v, 0.0);
}

}  // namespace

std::vector<FanReading> SMCSensorReader::fans() {
    std::vector<FanReading> result;
    const auto count = read("FNum");
    // The negated comparison also stops a NaN before the cast to int.
    if (!count || !(*count > 0)) return result;
    // The cap is applied before the cast, so a huge count cannot overflow int. It also keeps
    // indices within 0 to 7, for which keyName has a name, as the dereference below requires.
    const int fanCount = static_cast<int>(std::min(*count, static_cast<double>(maximumFans)));
    const bool idlesAtMinimum = fanRest_ == FanRest::turnsSlowly;
    // Every fan's keys in one request to the source.
    constexpr std::array<std::string_view, 4> suffixes{"Ac", "Mn", "Mx", "Tg"};
    std::vector<uint32_t> codes;
    for (int i = 0; i < fanCount; ++i)
        for (const auto suffix : suffixes) codes.push_back(SMCDecoding::fourCharCode(*SMCFanKeys::keyName(i, suffix)));
    const auto numbers = readCodes(codes);
    for (int i = 0; i < fanCount; ++i) {
        // Four numbers per fan in the order of the suffixes, so fan 2 starts at index 8.
        // Reordering the suffixes means changing the subscripts below.
        const auto* fan = &numbers[static_cast<std::size_t>(i) * suffixes.size()];
        const auto actual = plausibleSpeed(fan[0]);
        // A skipped fan leaves a gap, so a position in the result need not equal the fan's index.
        if (!actual) continue;
        const double minimum = plausibleSpeed(fan[1]).value_or(0);
        const double maximum = plausibleSpeed(fan[2]).value_or(0);
        std::optional<double> resting;
        if (idlesAtMinimum) resting = restingSpeeds_[i].observe(*actual, minimum, maximum);
        const double target = plausibleSpeed(fan[3]).value_or(*actual);
        result.push_back(FanReading{i, *actual, minimum, maximum, target, idlesAtMinimum, resting});
    }
    return result;
}

void SMCSensorReader::discoverSensors() {
    // Both conditions are needed: sensors from a walk cut short are used meanwhile, but the search
    // goes on until a full walk finds some.
    if ((!cpuSensors_.empty() || !gpuSensors_.empty()) && walkedAllKeys_) return;
    const std::optional<double> now = clock_ ? std::optional<double>(clock_()) : std::nullopt;
    // The count is compared before it is raised, so 0, 1 and 2 pass without a wait and the fourth
    // walk is the first to need the clock. A clock that reads earlier than the last walk does not
    // hold it back.
    if (discoveryAttempts_ > 2) {
        // The quick tries are spent: again at a slow pace, when there is a clock to keep it.
        if (!now || (lastDiscovery_ && *now >= *lastDiscovery_ && *now - *lastDiscovery_ < rediscoveryInterval)) return;
    }
    ++discoveryAttempts_;
    lastDiscovery_ = now;
    if (!source_) return;
    // The temperature keys among all, read together.
    std::vector<uint32_t> codes;
    std::vector<SMCSensorLayout::TemperatureKind> kinds;
    const auto keys = source_->allKeys();
    const bool walkedAll = source_->listedAllKeys();
    for (const uint32_t code : keys) {
        if (const auto kind = layout_.temperatureKind(SMCDecoding::string(code))) {
            codes.push_back(code);
            kinds.push_back(*kind);
        }
    }
    const auto temperatures = readCodes(codes);
    std::vector<uint32_t> cpu, gpu;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto& t = temperatures[i];
        // Only keys with a plausible value at this moment become sensors; one left out is not
        // tried again unless another walk takes place.
        if (!t || !layout_.plausibleTemperatures.contains(*t)) continue;
        (kinds[i] == SMCSensorLayout::TemperatureKind::gpu ? gpu : cpu).push_back(codes[i]);
    }
    // A walk cut short keeps the sensors of an earlier one (also cut short) that found more.
    if (!walkedAll && cpu.size() + gpu.size() < cpuSensors_.size() + gpuSensors_.size()) return;
    // A full walk gets here whatever it found. If it found nothing, the lists become empty and the
    // test at the top keeps discovery open.
    walkedAllKeys_ = walkedAll;
    cpuSensors_ = thinned(std::move(cpu));
    gpuSensors_ = thinned(std::move(gpu));
}

// The range is tested again because discovery judged only the values of its own moment. Without a
// plausible value the result is empty.
std::optional<double> SMCSensorReader::hottest(std::span<const std::optional<double>> temperatures) const {
    std::optional<double> result;
    for (const auto& t : temperatures)
        if (t && layout_.plausibleTemperatures.contains(*t) && (!result || *t > *result)) result = t;
    return result;
}

TemperatureReading SMCSensorReader::temperatures() {
    discoverSensors();
    // The CPU's and the GPU's sensors in one request to the source.
    std::vector<uint32_t> codes = cpuSensors_;
    codes.insert(codes.end(), gpuSensors_.begin(), gpuSensors_.end());
    const auto read = readCodes(codes);
    const std::span<const std::optional<double>> all(read);
    // readCodes gives one entry per code, CPU sensors first, so this split stays in bounds even
    // when the source answers nothing.
    return {hottest(all.first(cpuSensors_.size())), hottest(all.subspan(cpuSensors_.size()))};
}

SMCPower SMCSensorReader::power() {
    // The first key of the group whose value decodes decides; it counts only inside the range.
    auto groupValue = [this](const PowerGroup& group) -> std::optional<double> {
        for (const auto key : group.keys) {
            const auto v = read(key);
            if (!v) continue;
            // A PCPC value of 600 ends the CPU search with nothing; PCPT is not tried, since only
            // a key that gives no number passes the turn on.
            const bool inRange = (group.lowerInclusive ? *v >= 0 : *v > 0) && *v < group.upperBound;
            if (std::isfinite(*v) && inRange) return v;
            return std::nullopt;
        }
        return std::nullopt;
    };
    SMCPower result;
    result.system = groupValue(systemGroup);
    if (layout_.platform == HardwarePlatform::intel) {
        result.cpu = groupValue(cpuGroup);
        const auto package = groupValue(gpuPackageGroup);
        const auto rails = groupValue(gpuRailGroup);
        // One figure alone counts as the whole; with neither, the GPU power stays empty instead of
        // reading 0.
        if (package || rails) result.gpu = package.value_or(0) + rails.value_or(0);
    }
    return result;
}

SMCSensorReader::TemperatureKeys SMCSensorReader::temperatureKeys() const {
    TemperatureKeys keys;
    for (const uint32_t code : cpuSensors_) keys.cpu.push_back(SMCDecoding::string(code));
    for (const uint32_t code : gpuSensors_) keys.gpu.push_back(SMCDecoding::string(code));
    return keys;
}

std::vector<std::string> SMCSensorReader::powerKeys() {
    std::vector<const PowerGroup*> groups{&systemGroup};
    if (layout_.platform == HardwarePlatform::intel) groups.insert(groups.end(), {&cpuGroup, &gpuPackageGroup, &gpuRailGroup});
    std::vector<std::string> keys;
    if (!source_) return keys;
    for (const PowerGroup* group : groups) {
        for (const auto key : group->keys) {
            // Only the presence of a value is tested, not its decoding, so the key named here can
            // differ from the one power() took its figure from.
            if (source_->value(SMCDecoding::fourCharCode(key))) {
                keys.emplace_back(key);
                break;
            }
        }
    }
    return keys;
}

}  // namespace calvane

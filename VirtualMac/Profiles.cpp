/*
 * Builds complete descriptions of the virtual Macs and hands them out by name. A lookup runs one
 * builder, which fills the host facts, fans, thermal constants and sensors into a new value, so a
 * caller may change its copy freely. Two of the builders start from the laptop and overwrite parts
 * of it, so edits to the laptop reach them as well.
 */
#include "VirtualMac/Profiles.hpp"

namespace calvane::virtualmac {
namespace {

// Ticks are nanoseconds (the process counters of this system count nanoseconds), so the
// published timebase frequency is 1 GHz on every profile.
SystemFacts facts(bool appleSilicon, const std::string& model, const std::string& brand, std::vector<int> version,
                  bool battery) {
    SystemFacts f;
    // On Intel the key is left out rather than set to 0, so code has to cope with its absence.
    if (appleSilicon) f.sysctl["hw.optional.arm64"] = int32_t{1};
    // The application is an x86_64 program: on Apple silicon it runs translated.
    f.sysctl["sysctl.proc_translated"] = int32_t{appleSilicon ? 1 : 0};
    // This value is 64 bits wide while the other numbers here are 32, and the stored type goes
    // with the value.
    f.sysctl["hw.tbfrequency"] = int64_t{1'000'000'000};
    f.sysctl["hw.model"] = model;
    f.sysctl["machdep.cpu.brand_string"] = brand;
    f.sysctl["hw.ncpu"] = int32_t{appleSilicon ? 10 : 8};
    f.osVersion = std::move(version);
    // The profile's own hasBattery flag is set separately by the builders and has to agree with
    // this argument.
    if (battery) f.powerSources = {"InternalBattery"};
    return f;
}

// Offsets are in degrees relative to the die: at 60 degrees, Tp01 reads 61.5 and Te05 reads 56.
std::vector<TemperatureSensor> appleCPUSensors() {
    return {{"Tp01", 1.5}, {"Tp05", 0.5}, {"Tp09", -0.5}, {"Tp0D", 0.0}, {"Tp0b", -1.5}, {"Tp0f", 1.0},
            {"Te05", -4.0}, {"Te0L", -3.0}};
}

std::vector<TemperatureSensor> appleGPUSensors() { return {{"Tg05", -2.0}, {"Tg0D", -1.0}, {"Tg0L", -2.5}}; }

// Base for the newer laptop and the test profile, which keep whatever they do not overwrite.
MacProfile laptop() {
    MacProfile p;
    p.name = "laptop";
    p.description = "Apple-silicon laptop: two fans that stop when cool, F%dMd behind the Ftst unlock, a battery";
    p.facts = facts(true, "Mac14,9", "Apple M2 Pro", {15, 3, 1}, true);
    p.scheme = FanKeyScheme::unlockThenMode;
    p.fans = {{1200, 5779, true}, {1200, 5779, true}};
    // Designated initializers must follow the order of declaration, and constants not named here
    // keep their defaults. Fans start at 70 degrees and stop at 55, and the gap keeps them from
    // switching on and off around one temperature. At 250 RPM per second, going from 1200 to 5779
    // RPM takes about 18 seconds.
    p.thermal = {.ambientCelsius = 24, .idleCPUWatts = 1.5, .maximumCPUWatts = 36, .gpuWatts = 1, .otherWatts = 4,
                 .stillResistance = 2.3, .fullResistance = 0.95, .timeConstant = 15, .fanStartCelsius = 70,
                 .fanStopCelsius = 55, .fanFullCelsius = 98, .fanSlewRPMPerSecond = 250, .throttleCelsius = 105};
    p.unlockSettleSeconds = 1.5;
    p.cores = 10;
    p.cpuSensors = appleCPUSensors();
    p.gpuSensors = appleGPUSensors();
    p.hasBattery = true;
    return p;
}

MacProfile desktop() {
    MacProfile p;
    p.name = "desktop";
    p.description = "Apple-silicon desktop: one fan that idles at its minimum, F%dMd behind the Ftst unlock";
    p.facts = facts(true, "Mac14,12", "Apple M2 Pro", {15, 2, 0}, false);
    p.scheme = FanKeyScheme::unlockThenMode;
    p.fans = {{1000, 4900, false}};
    // Start and stop temperatures are equal, as this fan idles at its minimum and needs no gap
    // between starting and stopping.
    p.thermal = {.ambientCelsius = 24, .idleCPUWatts = 3, .maximumCPUWatts = 40, .gpuWatts = 1.5, .otherWatts = 6,
                 .stillResistance = 1.7, .fullResistance = 0.8, .timeConstant = 20, .fanStartCelsius = 62,
                 .fanStopCelsius = 62, .fanFullCelsius = 98, .fanSlewRPMPerSecond = 200, .throttleCelsius = 105};
    p.cores = 10;
    p.cpuSensors = appleCPUSensors();
    p.gpuSensors = appleGPUSensors();
    return p;
}

MacProfile laptopM5() {
    // The thermal constants, sensors and battery flag stay those of the laptop.
    MacProfile p = laptop();
    p.name = "laptop-m5";
    p.description = "Newer Apple-silicon laptop: two fans that stop when cool, lower-case F%dmd written directly, a battery";
    // The facts are rebuilt as a whole, so nothing of the laptop's model, brand or system version
    // remains.
    p.facts = facts(true, "Mac17,2", "Apple M5 Pro", {26, 1, 0}, true);
    p.scheme = FanKeyScheme::lowercaseMode;
    p.fans = {{1300, 6000, true}, {1300, 6000, true}};
    p.cores = 12;
    p.acceleratorClass = "AGXAcceleratorG17X";
    return p;
}

MacProfile intel() {
    MacProfile p;
    p.name = "intel";
    p.description = "Intel laptop: two fans that idle at their minimum, F%dMd written directly, Intel sensors, a battery";
    // The default is Apple silicon, so this must be set, and it has to agree with the false passed
    // to facts below.
    p.platform = HardwarePlatform::intel;
    p.facts = facts(false, "MacBookPro16,1", "Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz", {15, 7, 4}, true);
    p.scheme = FanKeyScheme::directMode;
    p.fans = {{1200, 5500, false}, {1200, 5900, false}};
    p.thermal = {.ambientCelsius = 24, .idleCPUWatts = 6, .maximumCPUWatts = 90, .gpuWatts = 5, .otherWatts = 8,
                 .stillResistance = 1.5, .fullResistance = 0.72, .timeConstant = 10, .fanStartCelsius = 55,
                 .fanStopCelsius = 55, .fanFullCelsius = 95, .fanSlewRPMPerSecond = 300, .throttleCelsius = 100};
    p.cores = 8;
    p.cpuSensors = {{"TC0P", -8.0}, {"TC0D", -1.0}, {"TC1C", 1.0}, {"TC2C", 0.0}, {"TC3C", 2.0}, {"TC4C", -0.5},
                    {"TCXC", 0.5}};
    p.gpuSensors = {{"TG0D", -12.0}, {"TG0P", -14.0}, {"TCGC", -5.0}};
    p.hasBattery = true;
    // This has to follow the assignment to p.thermal above, which replaces the whole struct and
    // would put the default back.
    p.thermal.aneWatts = 0;  // no neural engine
    p.acceleratorClass = "IntelAccelerator";
    return p;
}

MacProfile fanless() {
    MacProfile p;
    p.name = "fanless";
    p.description = "Apple-silicon laptop without fans (throttles when hot), a battery";
    p.facts = facts(true, "Mac14,2", "Apple M2", {15, 3, 1}, true);
    // With no fans, the key scheme is left at its default.
    p.fans = {};
    p.acceleratorClass = "AGXAcceleratorG14G";
    // Both resistances are 3.6, so cooling is the same at either end of the fan range, and the
    // slew rate is 0.
    p.thermal = {.ambientCelsius = 24, .idleCPUWatts = 1, .maximumCPUWatts = 22, .gpuWatts = 0.8, .otherWatts = 3,
                 .stillResistance = 3.6, .fullResistance = 3.6, .timeConstant = 25, .fanStartCelsius = 70,
                 .fanStopCelsius = 55, .fanFullCelsius = 98, .fanSlewRPMPerSecond = 0, .throttleCelsius = 106};
    p.cores = 8;
    p.cpuSensors = appleCPUSensors();
    p.gpuSensors = appleGPUSensors();
    p.hasBattery = true;
    return p;
}

// The laptop with time constants of about a second and one busy CPU as full load, so that
// tests see a spin-up within seconds.
MacProfile testProfile() {
    MacProfile p = laptop();
    p.name = "test";
    p.description = "Apple-silicon laptop with short time constants, for tests (one busy CPU is full load)";
    // At 5000 RPM per second the climb from 1200 to 5779 RPM takes under a second, against about
    // 18 for the laptop.
    p.thermal.timeConstant = 1;
    p.thermal.fanStartCelsius = 60;
    p.thermal.fanStopCelsius = 50;
    p.thermal.fanFullCelsius = 85;
    p.thermal.fanSlewRPMPerSecond = 5000;
    p.unlockSettleSeconds = 0.3;
    // One busy CPU is a tenth of full load on the laptop, but all of it here.
    p.cores = 1;
    // Half the default step, which gives 20 steps in the time constant of one second and 6 in the
    // unlock delay of 0.3.
    p.tickSeconds = 0.05;
    return p;
}

}  // namespace

// This list and the comparisons in profileNamed are kept by hand, so a new profile has to be added
// to both.
std::vector<std::string> profileNames() { return {"laptop", "desktop", "laptop-m5", "intel", "fanless", "test"}; }

// Names must match exactly, including case. An unknown or empty name gives nullopt rather than a
// default Mac.
std::optional<MacProfile> profileNamed(const std::string& name) {
    if (name == "laptop") return laptop();
    if (name == "desktop") return desktop();
    if (name == "laptop-m5") return laptopM5();
    if (name == "intel") return intel();
    if (name == "fanless") return fanless();
    if (name == "test") return testProfile();
    return std::nullopt;
}

}  // namespace calvane::virtualmac

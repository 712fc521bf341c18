/*
 * Checks the path from raw facts to what the programs conclude from them: how sysctl bytes are
 * read as numbers and text, what is detected from a set of facts, and how facts are loaded from a
 * file or a Linux host. Most cases pass a SystemFacts built by hand or read from a fake folder
 * tree, so the results don't depend on the machine running them. Where the running build matters,
 * the test asks HardwarePlatform::runningSlice().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "Platform/Kernel/HostFacts.hpp"
#include "Platform/Kernel/Sysctl.hpp"
#include "Platform/Testing/PlantedFIFO.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;
namespace fs = std::filesystem;

namespace {

// The base set that other tests copy and alter. It is marked as translated, which is why the
// summary expects "under Rosetta".
SystemFacts appleSiliconLaptop() {
    SystemFacts f;
    f.sysctl["hw.optional.arm64"] = int32_t{1};
    f.sysctl["sysctl.proc_translated"] = int32_t{1};
    f.sysctl["hw.tbfrequency"] = int64_t{1'000'000'000};
    f.sysctl["hw.model"] = std::string("Mac14,9");
    f.sysctl["machdep.cpu.brand_string"] = std::string("Apple M2 Pro");
    f.osVersion = {15, 3, 1};
    f.powerSources = {"InternalBattery"};
    return f;
}

// The temporary stream closes at the end of the statement, so the text is on file before the next
// line of a test reads it.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

TEST(Sysctl, ByteRules) {
    SystemFacts f;
    f.sysctl["four"] = int32_t{-2};                                          // 0xFFFFFFFE in 4 bytes
    // 4294967301, one more hexadecimal digit than 32 bits hold, so a 4-byte read must refuse it
    // rather than return 5.
    f.sysctl["eight"] = int64_t{0x1'0000'0005};
    f.sysctl["unterminated"] = std::vector<uint8_t>{'a', 'b', 'c'};
    f.sysctl["leadingZero"] = std::vector<uint8_t>{0, 'x'};
    f.sysctl["empty"] = std::vector<uint8_t>{};
    f.sysctl["invalid"] = std::vector<uint8_t>{'o', 0xFF, 'k', 0, 'z'};

    EXPECT_EQ(sysctlInt32(f, "four"), -2);
    EXPECT_EQ(sysctlInt64(f, "four"), 0xFFFFFFFEu);  // reported in 4 bytes: low 32 bits, unsigned
    EXPECT_EQ(sysctlInt64(f, "eight"), 0x1'0000'0005u);
    EXPECT_EQ(sysctlInt32(f, "eight"), std::nullopt);  // does not fit 4 bytes
    EXPECT_EQ(sysctlInt32(f, "missing"), std::nullopt);
    EXPECT_EQ(sysctlString(f, "unterminated"), "abc");
    EXPECT_EQ(sysctlString(f, "leadingZero"), "");
    EXPECT_EQ(sysctlString(f, "empty"), std::nullopt);
    // The byte 0xFF is not valid UTF-8 and turns into the replacement character, EF BF BD; the
    // zero byte ends the text, so 'z' is dropped.
    EXPECT_EQ(sysctlString(f, "invalid"), "o\xEF\xBF\xBDk");
    EXPECT_EQ(sysctlString(f, "missing"), std::nullopt);

    std::size_t size = 0;
    int value = 0;
    // A non-null new value asks to set the entry, which is refused although the name exists and
    // the buffer is large enough.
    EXPECT_EQ(kernel::sysctlbyname(f, "four", &value, &size, &value, sizeof value), -1);  // no setting
}

TEST(HostFacts, PlatformRestTickAndSummary) {
    const SystemFacts laptop = appleSiliconLaptop();
    EXPECT_FALSE(detectIntelMac(laptop));
    EXPECT_TRUE(detectTranslated(laptop));
    EXPECT_EQ(detectHostFanRest(laptop), FanRest::stops);
    EXPECT_EQ(detectTicksToNanoseconds(laptop), 1.0);
    EXPECT_EQ(macOSVersion(laptop), "15.3.1");
    EXPECT_EQ(systemSummary(laptop), std::string("Mac14,9, Apple M2 Pro, macOS 15.3.1; Apple silicon sensors, ") +
                                         std::string(HardwarePlatform::runningSlice()) +
                                         " slice under Rosetta; fans stop when cool");

    // Differs from the laptop only in having no power source, so the changed fan rest can come
    // from nothing else.
    SystemFacts desktop = laptop;
    desktop.powerSources.clear();
    EXPECT_EQ(detectHostFanRest(desktop), FanRest::turnsSlowly);

    if (HardwarePlatform::runningSlice() == "x86_64") {
        SystemFacts intel;
        intel.sysctl["sysctl.proc_translated"] = int32_t{0};
        intel.powerSources = {"InternalBattery"};
        EXPECT_TRUE(detectIntelMac(intel));
        EXPECT_EQ(detectHostFanRest(intel), FanRest::turnsSlowly);  // even with a battery
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the rest of the summary open. Missing names read "unknown", and the default version is
        // 0.0.0.
        EXPECT_EQ(systemSummary(intel).rfind("unknown, unknown, macOS 0.0.0; Intel sensors", 0), 0u);
    }
}

TEST(SystemFacts, FactsFileRoundTripAndRefusals) {
    SystemFacts f = appleSiliconLaptop();
    // With this entry the facts hold all four kinds of sysctl value, and the 125/3 timebase
    // differs from the default, so a field lost on the way would show up in the comparison.
    f.sysctl["raw"] = std::vector<uint8_t>{1, 2};
    f.timebaseNumer = 125;
    f.timebaseDenom = 3;
    EXPECT_EQ(decodeFactsFile(encodeFactsFile(f)), f);
    // In turn: no JSON at all, an array in place of the object, no osVersion, an entry without a
    // value, and a version of two numbers.
    for (const char* bad : {"", "[]", "{\"sysctl\":[]}", "{\"sysctl\":[{\"name\":\"a\"}],\"osVersion\":[1,2,3],\"powerSources\":[]}",
                            "{\"sysctl\":[],\"osVersion\":[1,2],\"powerSources\":[]}"})
        EXPECT_EQ(decodeFactsFile(bad), std::nullopt) << bad;
}

TEST(SystemFacts, LinuxHostFromFakeTree) {
    // The process id keeps parallel runs apart; remove_all then clears what an earlier run with
    // the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("calvane-kernel-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The trailing space after "i7" must be trimmed, and the second processor's name must not
    // replace the first.
    writeFile(root / "proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 \n\nprocessor\t: 1\nmodel name\t: other\n");
    writeFile(root / "sys/class/dmi/id/product_name", "ThinkPad X1\n");
    writeFile(root / "sys/class/power_supply/AC/type", "Mains\n");
    writeFile(root / "sys/class/power_supply/BAT0/type", "Battery\n");

    const SystemFacts x86 = linuxHostFacts({root.string(), "x86_64", "6.1.0-18-amd64"});
    EXPECT_EQ(sysctlString(x86, "hw.model"), "ThinkPad X1");
    EXPECT_EQ(sysctlString(x86, "machdep.cpu.brand_string"), "Intel(R) Core(TM) i7");
    EXPECT_EQ(sysctlInt32(x86, "hw.optional.arm64"), std::nullopt);
    EXPECT_EQ(sysctlInt32(x86, "sysctl.proc_translated"), 0);
    EXPECT_EQ(macOSVersion(x86), "6.1.0");
    EXPECT_TRUE(hasInternalBattery(x86));
    EXPECT_EQ(detectTicksToNanoseconds(x86), 1.0);

    // A wireless mouse's battery is no internal battery.
    fs::remove_all(root / "sys/class/power_supply/BAT0");
    writeFile(root / "sys/class/power_supply/hidpp_battery_0/type", "Battery\n");
    writeFile(root / "sys/class/power_supply/hidpp_battery_0/scope", "Device\n");
    // Only the AC supply and the mouse remain here, and neither counts.
    EXPECT_FALSE(hasInternalBattery(linuxHostFacts({root.string(), "aarch64", "6.1"})));
    writeFile(root / "sys/class/power_supply/BAT1/type", "Battery\n");
    writeFile(root / "sys/class/power_supply/BAT1/scope", "System\n");
    EXPECT_TRUE(hasInternalBattery(linuxHostFacts({root.string(), "aarch64", "6.1"})));

    // Removing sys takes away the model and the batteries but leaves proc/cpuinfo, so the summary
    // below still has a processor name.
    fs::remove_all(root / "sys");
    const SystemFacts arm = linuxHostFacts({root.string(), "aarch64", "6.12"});
    EXPECT_EQ(sysctlInt32(arm, "hw.optional.arm64"), 1);
    EXPECT_FALSE(detectIntelMac(arm));
    EXPECT_FALSE(hasInternalBattery(arm));
    EXPECT_EQ(detectHostFanRest(arm), FanRest::turnsSlowly);
    EXPECT_EQ(macOSVersion(arm), "6.12.0");
    EXPECT_EQ(sysctlString(arm, "hw.model"), std::nullopt);
    EXPECT_EQ(systemSummary(arm).rfind("unknown, Intel(R) Core(TM) i7, macOS 6.12.0; Apple silicon sensors", 0), 0u);
    fs::remove_all(root);
}

TEST(SystemFacts, StaleFactsFileIsNotAVirtualMac) {
    const fs::path dir = fs::temp_directory_path() / ("calvane-facts-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string socket = (dir / "smc.sock").string();
    writeFile(factsPathForSocket(socket), encodeFactsFile(appleSiliconLaptop()));
    // The file itself is valid, so the silent socket is the only reason for the refusal.
    EXPECT_EQ(virtualMacFacts(socket), std::nullopt);  // nothing listens on the socket
    fs::remove_all(dir);
}

TEST(SystemFacts, AFIFOAtTheFactsPathIsRefusedAtOnce) {
    test::TemporaryFolder folder;
    const std::string socket = (folder.path() / "smc.sock").string();
    ASSERT_TRUE(test::plantFIFO(factsPathForSocket(socket)));
    // Starts out filled, so finding nothing afterwards proves that the call ran and assigned its
    // answer. The FIFO is reached although nobody listens, because virtualMacFile reads before it
    // asks the socket.
    std::optional<SystemFacts> facts = appleSiliconLaptop();
    EXPECT_TRUE(test::returnsPromptlyBesideFIFO(factsPathForSocket(socket), [&] { facts = virtualMacFacts(socket); }));
    EXPECT_EQ(facts, std::nullopt);
}

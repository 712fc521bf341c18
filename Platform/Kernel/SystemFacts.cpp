/*
 * Collects a machine's facts and converts them to and from the forms other code needs. The first
 * call of processSystemFacts tries the facts file beside the SMC socket; if that file can't be
 * read, the socket doesn't answer or the text doesn't decode, it builds the facts from uname,
 * /proc and /sys of the Linux host instead. encodeFactsFile and decodeFactsFile are the two ends
 * of that file and must agree on its keys. A model or processor name the host doesn't give is left
 * out of the sysctl map, so a lookup finds no such name rather than an empty text.
 */
#include "Platform/Kernel/SystemFacts.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <sys/utsname.h>
#include <unistd.h>

#include "CalvaneCore/JSON.hpp"
#include "CalvaneCore/UTF8.hpp"
#include "Platform/Files/SmallFiles.hpp"
#include "Platform/IOKit/SMCPresence.hpp"
#include "Platform/IOKit/SMCSocket.hpp"

namespace calvane {
namespace {

// Copies the number's memory as it stands, so the width follows the type: on a little-endian host
// int32_t 1 becomes 01 00 00 00, while int64_t 1 takes eight bytes.
template <class Int>
std::vector<uint8_t> bytesOf(Int value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// Every file here is read without blocking and only when it is a regular file: the facts
// file sits in a folder other users may write to, and a FIFO there must not hang a reader.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit = 1 << 20) {
    return files::readSmallFile(path.string(), limit);
}

// Without a newline, find returns npos and substr keeps the whole text. A blank first line gives
// an empty string.
std::string firstLineTrimmed(const std::string& text) {
    return utf8::trimmingWhitespaceAndNewlines(text.substr(0, text.find('\n')));
}

// The leading "a.b.c" numbers of a kernel release such as "6.1.0-18-amd64".
std::vector<int> versionNumbers(const std::string& release) {
    std::vector<int> numbers;
    std::size_t i = 0;
    while (numbers.size() < 3 && i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
        int n = 0;
        // The bound stops a long run of digits before n can overflow: n is at most 99999 when
        // another digit is added, so it stays below 1000000. The digit left over is not a dot,
        // which ends the parsing.
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i])) && n < 100000)
            n = n * 10 + (release[i++] - '0');
        numbers.push_back(n);
        if (i < release.size() && release[i] == '.') ++i;
        else break;
    }
    // Short releases are padded with zeros, "6.1" to {6, 1, 0} and an empty one to {0, 0, 0},
    // because decodeFactsFile accepts exactly three numbers.
    numbers.resize(3, 0);
    return numbers;
}

}  // namespace

std::vector<uint8_t> sysctlBytes(const SysctlValue& value) {
    struct Visitor {
        std::vector<uint8_t> operator()(int32_t v) const { return bytesOf(v); }
        std::vector<uint8_t> operator()(int64_t v) const { return bytesOf(v); }
        std::vector<uint8_t> operator()(const std::string& s) const {
            std::vector<uint8_t> bytes(s.begin(), s.end());
            bytes.push_back(0);
            return bytes;
        }
        // Raw bytes go out as stored, with no zero added: "abc" held as text gives four bytes,
        // held as raw bytes three.
        std::vector<uint8_t> operator()(const std::vector<uint8_t>& raw) const { return raw; }
    };
    return std::visit(Visitor{}, value);
}

std::string encodeFactsFile(const SystemFacts& facts) {
    json::Value entries = json::Value::array();
    for (const auto& [name, value] : facts.sysctl) {
        json::Value e = json::Value::object();
        e["name"] = name;
        // The key records which alternative the value holds, so decoding restores the same type.
        // Writing an int32_t as "int64" would double the size sysctlBytes reports for it.
        if (const auto* i = std::get_if<int32_t>(&value)) e["int32"] = *i;
        else if (const auto* l = std::get_if<int64_t>(&value)) e["int64"] = *l;
        else if (const auto* s = std::get_if<std::string>(&value)) e["string"] = utf8::decodeReplacingInvalid(*s);
        else e["bytes"] = json::encode(std::get<std::vector<uint8_t>>(value));
        entries.push_back(std::move(e));
    }
    json::Value doc = json::Value::object();
    doc["sysctl"] = std::move(entries);
    doc["osVersion"] = json::encode(facts.osVersion);
    doc["powerSources"] = json::encode(facts.powerSources);
    doc["timebase"] = json::encode(std::vector<uint32_t>{facts.timebaseNumer, facts.timebaseDenom});
    return json::serialize(doc);
}

std::optional<SystemFacts> decodeFactsFile(const std::string& text) {
    // A DecodeError thrown in this block discards the partly filled facts, so the caller gets a
    // complete set or nothing.
    try {
        const json::Value doc = json::parse(text);
        json::requireObject(doc);
        SystemFacts facts;
        const json::Value* entries = json::member(doc, "sysctl");
        if (!entries) return std::nullopt;
        for (const auto& e : json::requireArray(*entries)) {
            json::requireObject(e);
            const auto name = json::required<std::string>(e, "name");
            // The keys are tried in this order and the first one found decides the type; an entry
            // with none of them fails at the required "bytes". A name listed twice keeps the value
            // of its last entry.
            if (const auto v = json::optional<int32_t>(e, "int32")) facts.sysctl[name] = *v;
            else if (const auto v = json::optional<int64_t>(e, "int64")) facts.sysctl[name] = *v;
            else if (const auto v = json::optional<std::string>(e, "string")) facts.sysctl[name] = *v;
            else facts.sysctl[name] = json::required<std::vector<uint8_t>>(e, "bytes");
        }
        facts.osVersion = json::required<std::vector<int>>(doc, "osVersion");
        if (facts.osVersion.size() != 3) return std::nullopt;
        facts.powerSources = json::required<std::vector<std::string>>(doc, "powerSources");
        // A file without a timebase keeps the default of 1/1, but one that has it must give
        // exactly two numbers, numerator first.
        if (const auto timebase = json::optional<std::vector<uint32_t>>(doc, "timebase")) {
            if (timebase->size() != 2) return std::nullopt;
            facts.timebaseNumer = (*timebase)[0];
            facts.timebaseDenom = (*timebase)[1];
        }
        return facts;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::string factsPathForSocket(const std::string& socketPath) { return socketPath + ".facts"; }

SystemFacts linuxHostFacts(const LinuxHostSources& sources) {
    namespace fs = std::filesystem;
    // The paths appended to this must stay relative: with a leading slash, operator/ would drop
    // the root and read the real host even under a test's fake tree.
    const fs::path root = sources.root;
    std::string machine = sources.machine, release = sources.release;
    if (machine.empty() || release.empty()) {
        utsname u{};
        // Only the blanks are filled, so a caller may fix one value and take the other from the
        // host. If uname fails they stay empty, which leads to no arm64 entry or to version 0.0.0.
        if (::uname(&u) == 0) {
            if (machine.empty()) machine = u.machine;
            if (release.empty()) release = u.release;
        }
    }

    SystemFacts facts;
    if (machine == "aarch64" || machine == "arm64") facts.sysctl["hw.optional.arm64"] = int32_t{1};
    facts.sysctl["sysctl.proc_translated"] = int32_t{0};
    facts.sysctl["hw.tbfrequency"] = int64_t{1'000'000'000};
    if (const auto product = readFile(root / "sys/class/dmi/id/product_name")) {
        const std::string name = firstLineTrimmed(*product);
        if (!name.empty()) facts.sysctl["hw.model"] = name;
    }
    if (const auto cpuinfo = readFile(root / "proc/cpuinfo", 4 << 20)) {
        std::istringstream lines(*cpuinfo);
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            if (utf8::trimmingWhitespaceAndNewlines(line.substr(0, colon)) != "model name") continue;
            const std::string brand = utf8::trimmingWhitespaceAndNewlines(line.substr(colon + 1));
            if (!brand.empty()) facts.sysctl["machdep.cpu.brand_string"] = brand;
            // The first "model name" line ends the search even when its value is blank; later
            // processors are not consulted.
            break;
        }
    }
    facts.osVersion = versionNumbers(release);
    std::error_code ec;
    std::vector<fs::path> supplies;
    // With the error code passed, a missing folder gives an empty range instead of an exception,
    // and the machine simply has no power sources.
    for (const auto& entry : fs::directory_iterator(root / "sys/class/power_supply", ec)) supplies.push_back(entry.path());
    // Directory order is unspecified; sorting keeps powerSources the same from run to run, which
    // matters because SystemFacts compares the list in order.
    std::sort(supplies.begin(), supplies.end());
    for (const auto& supply : supplies) {
        const auto type = readFile(supply / "type", 256);
        if (!type) continue;
        const std::string t = firstLineTrimmed(*type);
        // A battery of scope "Device" powers a peripheral (a wireless mouse, a headset),
        // not the machine.
        const auto scope = readFile(supply / "scope", 256);
        // A supply without a scope file counts as powering the machine.
        const bool powersDevice = scope && firstLineTrimmed(*scope) == "Device";
        if (t == "Battery" && !powersDevice) facts.powerSources.push_back("InternalBattery");
        else if (t == "UPS") facts.powerSources.push_back("UPS");
    }
    return facts;
}

std::optional<std::string> virtualMacFile(const std::string& socketPath, const std::string& path, std::size_t limit) {
    // The file is read first, so when it is missing the socket is not asked at all.
    auto text = readFile(path, limit);
    if (!text || !smcListening(socketPath)) return std::nullopt;
    return text;
}

std::optional<SystemFacts> virtualMacFacts(const std::string& socketPath) {
    const auto text = virtualMacFile(socketPath, factsPathForSocket(socketPath), 1 << 20);
    return text ? decodeFactsFile(*text) : std::nullopt;
}

const SystemFacts& processSystemFacts() {
    // Never destroyed: queues that outlive main (a sampler reading the Mach clock, say) may
    // still read the facts while the process exits.
    static const SystemFacts* const facts = [] {
        // Runs once, under the guard C++ puts on a local static, so a virtual Mac that starts
        // after the first call goes unnoticed by this process.
        if (auto v = virtualMacFacts(smcSocketPath())) return new SystemFacts(std::move(*v));
        return new SystemFacts(linuxHostFacts());
    }();
    return *facts;
}

}  // namespace calvane

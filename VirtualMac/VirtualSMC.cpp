/*
 * Answers SMC requests from a key table that mirrors a ThermalModel. State flows from the model to
 * the keys: advance(), a successful write and an accepted control line each end in refreshKeys(),
 * which encodes the current figures. Writes flow the other way, changing a fan's mode or target in
 * the model, where the next step acts on them. Control lines script what the hardware would
 * decide, such as load, stalled fans or refused writes.
 */
#include "VirtualMac/VirtualSMC.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

#include "CalvaneCore/SMCKeys.hpp"
#include "CalvaneCore/SMCValue.hpp"

namespace calvane::virtualmac {
namespace {

constexpr uint8_t readOnly = SMCKeyAttributes::readable;
constexpr uint8_t readWrite = SMCKeyAttributes::readable | SMCKeyAttributes::writable;

std::string fanKey(int fan, std::string_view suffix) { return SMCFanKeys::keyName(fan, suffix).value_or("F?" + std::string(suffix)); }

// The fan a key such as "F1Tg" belongs to, when its suffix is `suffix`.
std::optional<int> fanOf(std::string_view name, std::string_view suffix) {
    // One digit holds the index, so only fans 0 to 9 match. The index is not compared with the fan
    // count here; write() relies on the key having come from the table.
    if (name.size() != 4 || name[0] != 'F' || name.substr(2) != suffix || name[1] < '0' || name[1] > '9')
        return std::nullopt;
    return name[1] - '0';
}

std::optional<double> parseNumber(std::string_view text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a finite number: "0.5x", "nan" and an empty word all give nullopt.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<bool> parseSwitch(std::string_view text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

}  // namespace

// The model is built from profile_, as the parameter has already been moved from. Keys must be
// added before refreshKeys() can fill them.
VirtualSMC::VirtualSMC(MacProfile profile) : profile_(std::move(profile)), model_(profile_.thermal, profile_.fans) {
    buildKeys();
    refreshKeys();
}

// write() makes the same choice of suffix to recognise a mode key; the two must change together,
// or mode writes would no longer reach the model.
std::string VirtualSMC::modeKey(int fan) const {
    return fanKey(fan, profile_.scheme == FanKeyScheme::lowercaseMode ? "md" : "Md");
}

void VirtualSMC::buildKeys() {
    const bool intel = profile_.platform == HardwarePlatform::intel;
    // Type and size go together: handle() compares a request's size with the key's, and the bytes
    // are decoded by type. Type codes are four characters, hence the trailing spaces.
    const std::string speedType = intel ? "fpe2" : "flt ";
    const uint32_t speedSize = intel ? 2 : 4;
    const std::string temperatureType = intel ? "sp78" : "flt ";
    const uint32_t temperatureSize = intel ? 2 : 4;
    const std::string powerType = intel ? "sp96" : "flt ";
    const uint32_t powerSize = intel ? 2 : 4;

    keys_.add("#KEY", "ui32", 4, readOnly);
    keys_.add("FNum", "ui8 ", 1, readOnly);
    keys_.setNumber("FNum", static_cast<double>(profile_.fans.size()));
    for (int i = 0; i < static_cast<int>(profile_.fans.size()); ++i) {
        keys_.add(fanKey(i, "Ac"), speedType, speedSize, readOnly);
        // The target, mode and unlock keys are the only ones added as writable, and write() has a
        // branch for each.
        keys_.add(fanKey(i, "Tg"), speedType, speedSize, readWrite);
        keys_.add(fanKey(i, "Mn"), speedType, speedSize, readOnly);
        keys_.add(fanKey(i, "Mx"), speedType, speedSize, readOnly);
        keys_.add(modeKey(i), "ui8 ", 1, readWrite);
        keys_.add(fanKey(i, "ID"), "{fds", 16, readOnly, {0, 0, 0, 0, 0, 0, 0, 0, 'E', 'x', 'h', 'a', 'u', 's', 't', 0});
        // The limits, like FNum, are set once here; refreshKeys() leaves them alone because the
        // profile's fans do not change.
        keys_.setNumber(fanKey(i, "Mn"), profile_.fans[static_cast<std::size_t>(i)].minimumRPM);
        keys_.setNumber(fanKey(i, "Mx"), profile_.fans[static_cast<std::size_t>(i)].maximumRPM);
    }
    // The other schemes have no unlock key, and their mode keys take writes at once.
    if (profile_.scheme == FanKeyScheme::unlockThenMode && !profile_.fans.empty())
        keys_.add(SMCFanKeys::unlock, "ui8 ", 1, readWrite);
    for (const auto* sensors : {&profile_.cpuSensors, &profile_.gpuSensors})
        for (const auto& s : *sensors) keys_.add(s.key, temperatureType, temperatureSize, readOnly);
    keys_.add("TA0P", temperatureType, temperatureSize, readOnly);
    keys_.add("PSTR", powerType, powerSize, readOnly);
    if (intel) {
        for (const char* key : {"PCPC", "PCPT", "PCPG", "PG0R"}) keys_.add(key, powerType, powerSize, readOnly);
    } else {
        keys_.add("PDTR", powerType, powerSize, readOnly);
    }
    if (profile_.hasBattery) {
        keys_.add("BNum", "ui8 ", 1, readOnly, {1});
        keys_.add("BRSC", "ui16", 2, readOnly);
        keys_.setNumber("BRSC", 80);
        keys_.add("TB0T", temperatureType, temperatureSize, readOnly);
    }
    const std::string platform = intel ? "j152f" : "j414s";
    keys_.add("RPlt", "ch8*", 8, readOnly, std::vector<uint8_t>(platform.begin(), platform.end()));
}

// Copies the model into the table. Some names exist only on certain profiles (TB0T with a battery,
// PDTR off Intel, PCPC on it), so setNumber has to accept a name buildKeys() left out.
void VirtualSMC::refreshKeys() {
    const auto& fans = model_.fans();
    for (int i = 0; i < static_cast<int>(fans.size()); ++i) {
        const auto& f = fans[static_cast<std::size_t>(i)];
        keys_.setNumber(fanKey(i, "Ac"), f.actualRPM);
        keys_.setNumber(fanKey(i, "Tg"), f.targetRPM);
        keys_.setNumber(modeKey(i), f.mode);
    }
    const double cpu = model_.cpuTemperature(), gpu = model_.gpuTemperature();
    // A die never reads below the air around it, whatever its sensor's offset.
    for (const auto& s : profile_.cpuSensors) keys_.setNumber(s.key, std::max(model_.ambient(), cpu + s.offset));
    for (const auto& s : profile_.gpuSensors) keys_.setNumber(s.key, std::max(model_.ambient(), gpu + s.offset));
    keys_.setNumber("TA0P", model_.ambient());
    // The battery takes a quarter of the die's rise over ambient: 84 °C in 24 °C air gives 24 + 60
    // * 0.25 = 39 °C.
    keys_.setNumber("TB0T", model_.ambient() + (cpu - model_.ambient()) * 0.25);
    keys_.setNumber("PSTR", model_.systemWatts());
    keys_.setNumber("PDTR", model_.systemWatts() * 1.08);
    keys_.setNumber("PCPC", model_.cpuWatts());
    keys_.setNumber("PCPT", model_.cpuWatts() + 1.2);
    // This key and the next split the GPU's power 40 to 60, so together they add up to gpuWatts().
    keys_.setNumber("PCPG", model_.gpuWatts() * 0.4);
    keys_.setNumber("PG0R", model_.gpuWatts() * 0.6);
    // An override changes only the number reported; lookups by index still go to the table.
    keys_.setNumber("#KEY", keyCountOverride_.value_or(keys_.visibleCount()));
}

void VirtualSMC::advance(double seconds, double hostLoad) {
    // A scripted load wins over the host's until "load host" clears it.
    load_ = scriptedLoad_.value_or(hostLoad);
    // Settling counts model time, not wall time, so an unlock completes only as steps are taken.
    settleRemaining_ = std::max(0.0, settleRemaining_ - seconds);
    model_.advance(seconds, load_, gpuLoad_);
    refreshKeys();
}

SMCParameterBlock VirtualSMC::handle(const SMCParameterBlock& request, uint32_t peerUid) {
    SMCParameterBlock reply;
    reply.key = request.key;
    reply.command = request.command;
    // A request by index carries no key to look up; its answer replaces the key echoed above.
    SMCKey* key = request.command == SMCCommand::keyAtIndex ? nullptr : keys_.find(request.key);
    switch (request.command) {
    case SMCCommand::readKeyInfo:
        if (!key) {
            reply.result = SMCResult::notFound;
            break;
        }
        reply.dataSize = key->size;
        reply.dataType = SMCDecoding::fourCharCode(key->type);
        reply.attributes = key->attributes;
        break;
    case SMCCommand::read:
        if (!key) reply.result = SMCResult::notFound;
        else if (!(key->attributes & SMCKeyAttributes::readable)) reply.result = SMCResult::notReadable;
        else if (request.dataSize != key->size) reply.result = SMCResult::sizeMismatch;
        else {
            reply.dataSize = key->size;
            std::copy_n(key->bytes.begin(), std::min<std::size_t>(key->size, reply.bytes.size()), reply.bytes.begin());
        }
        break;
    case SMCCommand::write:
        // The order matters: an unknown key or a peer other than root is turned away before the
        // counter, so it uses up no refusal. After "refuse-writes 2", the next two root writes to
        // existing keys get busy and the third reaches write().
        if (!key) reply.result = SMCResult::notFound;
        else if (peerUid != 0) reply.result = SMCResult::error;
        else if (refuseWrites_ > 0) {
            --refuseWrites_;
            reply.result = SMCResult::busy;
        } else reply.result = write(*key, request);
        break;
    case SMCCommand::keyAtIndex:
        if (const auto code = keys_.codeAt(request.index)) reply.key = *code;
        else reply.result = SMCResult::indexOutOfRange;
        break;
    default:
        reply.result = SMCResult::badCommand;
    }
    return reply;
}

// Every check comes before the first change, so a refused write leaves both model and key as they
// were.
uint8_t VirtualSMC::write(SMCKey& key, const SMCParameterBlock& request) {
    if (!(key.attributes & SMCKeyAttributes::writable)) return SMCResult::notWritable;
    // The second test keeps the copy below within the request's byte array.
    if (request.dataSize != key.size || key.size > request.bytes.size()) return SMCResult::sizeMismatch;
    const std::vector<uint8_t> bytes(request.bytes.begin(), request.bytes.begin() + key.size);
    const auto value = SMCDecoding::decode(key.type, bytes);
    if (!value) return SMCResult::badArgument;
    auto& fans = model_.fans();

    if (key.name == SMCFanKeys::unlock) {
        if (*value != 0 && *value != 1) return SMCResult::badArgument;
        // Writing 1 again while unlocked succeeds without restarting the settling time.
        if (*value == 1 && !unlocked_) {
            // The system's thermal control lets go of the fans; until it has, they are in
            // system mode and their mode keys refuse writes.
            unlocked_ = true;
            // Fans already in manual mode keep it. The others stay in system mode after settling
            // too, until their mode key is written, and meanwhile follow the automatic curve.
            settleRemaining_ = profile_.unlockSettleSeconds;
            for (auto& f : fans)
                if (f.mode == FanMode::automatic) f.mode = FanMode::system;
        } else if (*value == 0) {
            // Locking again returns every fan to automatic, manual ones included, and the next
            // step overwrites their targets.
            unlocked_ = false;
            settleRemaining_ = 0;
            for (auto& f : fans) f.mode = FanMode::automatic;
        }
    } else if (const auto fan = fanOf(key.name, profile_.scheme == FanKeyScheme::lowercaseMode ? "md" : "Md")) {
        if (*value != 0 && *value != 1) return SMCResult::badArgument;  // automatic or manual
        if (profile_.scheme == FanKeyScheme::unlockThenMode && (!unlocked_ || settleRemaining_ > 0))
            return SMCResult::notWritable;
        // The index is in range because buildKeys() adds mode and target keys only for fans the
        // profile has.
        fans[static_cast<std::size_t>(*fan)].mode = static_cast<uint8_t>(*value);
    } else if (const auto target = fanOf(key.name, "Tg")) {
        if (*value < 0) return SMCResult::badArgument;
        // Accepted in any mode, but it lasts only in manual; otherwise the next step puts the
        // curve's speed back. In manual, 9000 on a fan with a 6000 maximum reads back as 9000
        // while the fan aims for 6000.
        fans[static_cast<std::size_t>(*target)].targetRPM = *value;
    }
    // For the unlock key this is the only place its value is stored; target and mode keys are
    // encoded again from the model by refreshKeys().
    key.bytes = bytes;
    refreshKeys();
    return SMCResult::success;
}

std::string VirtualSMC::control(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const std::string command = words.empty() ? "" : words[0];
    // Missing words become empty strings, which parseNumber and parseSwitch reject, so a short
    // line gets its command's own error.
    const std::string argument = words.size() > 1 ? words[1] : "";
    const std::string extra = words.size() > 2 ? words[2] : "";
    const auto fail = [](const std::string& why) { return "error: " + why; };
    // Every command takes a fixed number of words; more is a mistake, never ignored.
    const std::size_t expected = command == "stall" ? 3 : 2;
    if (words.size() > expected && (command == "load" || command == "gpu-load" || command == "stall" ||
                                    command == "hide-temperatures" || command == "refuse-writes" || command == "key-count" ||
                                    command == "thermal-state"))
        return fail(command + " takes " + (expected == 3 ? "two words" : "one word") + " after it");

    if (command == "load") {
        if (argument == "host") scriptedLoad_.reset();
        else if (const auto v = parseNumber(argument); v && *v >= 0 && *v <= 1) scriptedLoad_ = *v;
        else return fail("load takes a fraction from 0 to 1, or host");
    } else if (command == "gpu-load") {
        const auto v = parseNumber(argument);
        if (!v || *v < 0 || *v > 1) return fail("gpu-load takes a fraction from 0 to 1");
        // Takes effect at the next advance(), as a scripted CPU load does.
        gpuLoad_ = *v;
    } else if (command == "stall") {
        const auto fan = parseNumber(argument);
        const auto on = parseSwitch(extra);
        // Range and wholeness are checked before the cast, so 1.5 or an index equal to the fan
        // count is an error.
        if (!fan || *fan < 0 || *fan >= static_cast<double>(model_.fans().size()) || std::trunc(*fan) != *fan || !on)
            return fail("stall takes a fan index and on or off");
        model_.fans()[static_cast<std::size_t>(*fan)].stalled = *on;
    } else if (command == "hide-temperatures") {
        const auto on = parseSwitch(argument);
        if (!on) return fail("hide-temperatures takes on or off");
        // The test is the first letter alone, so ambient and battery temperatures go with the die
        // sensors.
        keys_.setHidden([](const SMCKey& k) { return !k.name.empty() && k.name[0] == 'T'; }, *on);
    } else if (command == "refuse-writes") {
        const auto n = parseNumber(argument);
        if (!n || *n < 0 || *n > 1e6 || std::trunc(*n) != *n) return fail("refuse-writes takes a count");
        // Replaces what was left of an earlier count; 0 ends the refusals. The limit of a million
        // keeps the cast within int.
        refuseWrites_ = static_cast<int>(*n);
    } else if (command == "key-count") {
        // The upper bound is the largest uint32_t, so the cast cannot overflow.
        if (argument == "real") keyCountOverride_.reset();
        else if (const auto n = parseNumber(argument); n && *n >= 0 && *n <= 4294967295.0 && std::trunc(*n) == *n)
            keyCountOverride_ = static_cast<uint32_t>(*n);
        else return fail("key-count takes a count or real");
    } else if (command == "thermal-state") {
        // Server publishes the state after handling control input, so a change shows without
        // waiting for a step.
        if (argument == "auto") thermalStateOverride_.reset();
        else if (const auto state = thermalStateNamed(argument); state) thermalStateOverride_ = *state;
        else return fail("thermal-state takes nominal, fair, serious, critical or auto");
    } else {
        return fail("unknown command");
    }
    // Reached only by accepted commands; it makes a new key count or hidden set show in #KEY at
    // once.
    refreshKeys();
    return "ok";
}

}  // namespace calvane::virtualmac

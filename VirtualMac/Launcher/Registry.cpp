/*
 * Keeps the list of registrations and carries it to and from a JSON state file. A registration is
 * identified by its label and bundle together, so several bundles may wait under one label, but
 * decoding accepts one approved bundle per label at most. The lookups are linear searches that
 * return pointers into the caller's list, which last only until that list changes. Loading checks
 * the text against these rules and moves a file that fails them aside; saving replaces the whole
 * document.
 */
#include "VirtualMac/Launcher/Registry.hpp"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <utility>

#include "CalvaneCore/JSON.hpp"
#include "Platform/Files/Files.hpp"
#include "VirtualMac/Launcher/Paths.hpp"
#include "VirtualMac/Launcher/Rules.hpp"

namespace calvane::launcher {

// Bundle "/opt/A.app" with program {"Contents", "d"} gives "/opt/A.app/Contents/d".
std::string Registration::programPath() const {
    std::string path = bundle;
    for (const auto& part : program) path += "/" + part;
    return path;
}

const Registration* findRegistration(const Registrations& registrations, std::string_view label, std::string_view bundle) {
    for (const auto& r : registrations)
        if (r.label == label && r.bundle == bundle) return &r;
    return nullptr;
}

Registration* findRegistration(Registrations& registrations, std::string_view label, std::string_view bundle) {
    // std::as_const picks the const overload; without it this function would call itself forever.
    // Casting const away is sound because the list came in as non-const.
    return const_cast<Registration*>(findRegistration(std::as_const(registrations), label, bundle));
}

// Returns the first enabled match, which is the sole one as long as no label has two approved
// bundles.
const Registration* approvedRegistration(const Registrations& registrations, std::string_view label) {
    for (const auto& r : registrations)
        if (r.label == label && r.enabled) return &r;
    return nullptr;
}

// Approved registrations do not count, so approving one frees a place for its user. Root has no
// limit. Reaching the maximum exactly already refuses.
std::optional<std::string> waitingLimitReached(const Registrations& registrations, uid_t uid) {
    if (uid == 0) return std::nullopt;
    const auto waiting = std::count_if(registrations.begin(), registrations.end(),
                                       [uid](const Registration& r) { return r.registeredBy == uid && !r.enabled; });
    if (std::size_t(waiting) < maximumWaitingPerUser) return std::nullopt;
    return "User " + std::to_string(uid) + " already has " + std::to_string(maximumWaitingPerUser) +
           " registrations waiting for approval; unregister one first.";
}

// A named bundle must match exactly. Without one, a label with a single registration settles the
// choice, even if that is already approved; with several, the error lists them instead of
// guessing.
std::variant<const Registration*, std::string> chooseForApproval(const Registrations& registrations,
                                                                  std::string_view label, std::string_view bundle) {
    std::vector<const Registration*> ofLabel;
    for (const auto& r : registrations)
        if (r.label == label) ofLabel.push_back(&r);
    if (ofLabel.empty()) return "No service \"" + std::string(label) + "\" is registered.";
    if (!bundle.empty()) {
        if (const auto* r = findRegistration(registrations, label, bundle)) return r;
        return "No bundle " + printable(bundle) + " is registered for " + std::string(label) + ".";
    }
    if (ofLabel.size() == 1) return ofLabel.front();
    std::string named;
    for (const auto* r : ofLabel) named += (named.empty() ? "" : ", ") + printable(r->bundle) + (r->enabled ? " (approved)" : " (waiting)");
    return "More than one bundle is registered for " + std::string(label) + ": " + named +
           ". Name the one to approve: calvane-launcher approve " + std::string(label) + " --bundle PATH";
}

// The decoder requires each key written here, with the same type, so a field added or renamed on
// one side must change on the other too.
std::string encodeRegistrations(const Registrations& registrations) {
    json::Value list = json::Value::array();
    for (const auto& r : registrations) {
        json::Value item = json::Value::object();
        item["label"] = r.label;
        item["bundle"] = r.bundle;
        item["plist"] = r.plist;
        item["program"] = r.program;
        item["team"] = r.team;
        item["registeredBy"] = r.registeredBy;
        item["enabled"] = r.enabled;
        item["approvalAwaited"] = r.approvalAwaited;
        item["lastExit"] = r.lastExit;
        list.push_back(std::move(item));
    }
    json::Value document = json::Value::object();
    document["version"] = 1;
    document["registrations"] = std::move(list);
    return json::serialize(document);
}

// All or nothing: one bad entry throws, the catch puts the reason in `problem`, and no partial
// list is returned. On success `problem` is left untouched.
std::optional<Registrations> decodeRegistrations(std::string_view text, std::string& problem) {
    try {
        const auto document = json::parse(text);
        json::requireObject(document);
        if (json::required<int>(document, "version") != 1) throw json::DecodeError("unknown version");
        Registrations out;
        for (const auto& item : json::requireArray(json::requireObject(document).at("registrations"))) {
            Registration r;
            r.label = json::required<std::string>(item, "label");
            r.bundle = json::required<std::string>(item, "bundle");
            r.plist = json::required<std::string>(item, "plist");
            r.program = json::required<std::vector<std::string>>(item, "program");
            r.team = json::required<std::string>(item, "team");
            r.registeredBy = json::required<uid_t>(item, "registeredBy");
            r.enabled = json::required<bool>(item, "enabled");
            r.approvalAwaited = json::required<bool>(item, "approvalAwaited");
            r.lastExit = json::required<std::string>(item, "lastExit");
            // Joins the parts so that the path splitter can judge them: {"Contents", "d"} becomes
            // "/Contents/d", while a part ".." or an empty one makes the entry invalid.
            std::string joined;
            for (const auto& part : r.program) joined += "/" + part;
            if (!isReverseDNSName(r.label) || !isPlainPlistName(r.plist) || !splitAbsolutePath(r.bundle) ||
                r.program.empty() || !splitAbsolutePath(joined))
                throw json::DecodeError("registration \"" + r.label + "\" is not valid");
            // Both checks look at the entries accepted so far, so they must come before the
            // push_back, or each entry would clash with itself.
            if (findRegistration(out, r.label, r.bundle)) throw json::DecodeError("a bundle registers \"" + r.label + "\" twice");
            if (r.enabled && approvedRegistration(out, r.label))
                throw json::DecodeError("more than one bundle is approved for \"" + r.label + "\"");
            out.push_back(std::move(r));
        }
        return out;
    } catch (const std::exception& e) {
        problem = e.what();
        return std::nullopt;
    }
}

StateFile::StateFile(std::string folder) : path_(std::move(folder) + "/registrations.json") {}

std::variant<StateFile::Loaded, std::string> StateFile::load() const {
    const auto read = files::readFile(path_);
    // No file yet is a normal first start with an empty list, not an error.
    if (std::holds_alternative<files::NoSuchFile>(read)) return Loaded{};
    std::string problem;
    if (const auto* text = std::get_if<std::string>(&read)) {
        if (auto registrations = decodeRegistrations(*text, problem)) return Loaded{std::move(*registrations), ""};
    } else {
        problem = std::get<files::FileError>(read).message;
    }
    // A file that cannot be read or decoded is kept under another name, so that the next save does
    // not overwrite its contents. If the move fails too, the load fails rather than going on with
    // an empty list while the old file is still in place.
    const auto aside = files::quarantinePath(path_, static_cast<double>(std::time(nullptr)));
    if (const auto error = files::moveWithoutReplacing(path_, aside))
        return "The state file " + path_ + " cannot be read (" + problem + ") nor set aside: " + error->message;
    // The list starts empty here, and the text tells the caller where the old file went and why;
    // after a normal load that text is empty.
    return Loaded{{}, aside.string() + " (" + problem + ")"};
}

// Returns the error's message, or nothing once the write has succeeded.
std::optional<std::string> StateFile::save(const Registrations& registrations) const {
    if (const auto error = files::writeAtomically(path_, encodeRegistrations(registrations))) return error->message;
    return std::nullopt;
}

}  // namespace calvane::launcher

/*
 * Judges names, property lists and the owners and modes of paths, and turns arbitrary text into a
 * single line for messages. Nothing here opens a file or keeps state: the answers depend on the
 * arguments alone. Checks that explain themselves return the reason as text, and nothing when all
 * is well. Reading a daemon's definition relies on the reverse-DNS rule for its Label, and a path
 * is judged step by step, with the last step held to the rules for a file and the others to those
 * for a folder.
 */
#include "VirtualMac/Launcher/Rules.hpp"

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>

#include "CalvaneCore/UTF8.hpp"

namespace calvane::launcher {
namespace {

constexpr std::size_t maximumComponent = 255;
constexpr std::size_t maximumProgramPath = 1024;

// Spelled out as ASCII ranges so that the locale has no say and bytes above 0x7F are refused.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string octal(mode_t mode) {
    // The mask drops the file type and keeps the permission, set-ID and sticky bits, at most four
    // octal digits: a folder with mode 0775 gives "0775". Eight bytes leave room for the ending
    // NUL.
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", unsigned(mode & 07777));
    return text;
}

}  // namespace

std::optional<std::string> pathTextProblem(std::string_view path) {
    if (!utf8::isValid(path)) return "The path " + printable(path) + " is not valid UTF-8.";
    // Bytes above 0x7F pass, being parts of characters already found valid. A NUL byte is below
    // 0x20 and so is refused here too.
    for (const unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return "The path " + printable(path) + " holds control characters.";
    return std::nullopt;
}

std::string printable(std::string_view text) {
    // Kept apart from `plain` because the loop needs it again: valid text keeps its non-ASCII
    // characters even when quoted, while in invalid text each byte above 0x7F is escaped. The
    // bytes 61 FF come out as "a\xFF" in quotes.
    const bool valid = utf8::isValid(text);
    const bool plain = valid && !text.empty() && text.front() != ' ' && text.back() != ' ' &&
                       std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; });
    if (plain) return std::string(text);
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F || (c > 0x7F && !valid)) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", unsigned(c));
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool isReverseDNSName(std::string_view name) {
    if (name.empty() || name.size() > maximumComponent) return false;
    std::size_t parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part covers a leading, a trailing and a doubled dot alike: "a." yields "a" and
        // then an empty part.
        if (part.empty() || part.front() == '-') return false;
        for (char c : part)
            if (!isNameCharacter(c)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A single part such as "localhost" passes every test above and is refused only here.
    return parts >= 2;
}

bool isPlainPlistName(std::string_view name) {
    constexpr std::string_view suffix = ".plist";
    // A name no longer than the suffix has nothing before it, so ".plist" itself is refused.
    if (name.size() <= suffix.size() || name.size() > maximumComponent || name.front() == '.') return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

std::variant<DaemonDefinition, std::string> readDaemonDefinition(CFTypeRef plist) {
    if (!plist || cf::kindOf(plist) != cf::Kind::dictionary) return std::string("The property list is not a dictionary.");
    const auto label = cf::stringValue(cf::value(plist, "Label"));
    if (!label) return std::string("The property list has no Label text.");
    if (!isReverseDNSName(*label)) return "The Label \"" + std::string(*label) + "\" is not a reverse-DNS name.";

    const CFTypeRef machServices = cf::value(plist, "MachServices");
    const auto services = machServices ? cf::entries(machServices) : std::nullopt;
    if (!services) return std::string("The property list has no MachServices dictionary.");
    // With the one service named as the Label, a single name identifies the registration, its
    // service and its socket.
    if (services->size() != 1 || services->front().first != *label)
        return std::string("MachServices must hold exactly one service, named as the Label.");

    if (cf::value(plist, "Program")) return std::string("Program is not allowed; the daemon is named by BundleProgram.");
    const auto program = cf::stringValue(cf::value(plist, "BundleProgram"));
    if (!program || program->empty()) return std::string("The property list has no BundleProgram text.");
    if (program->size() > maximumProgramPath) return std::string("BundleProgram is too long.");
    if (program->front() == '/') return std::string("BundleProgram must be relative to the bundle.");

    DaemonDefinition definition{std::string(*label), {}};
    std::size_t start = 0;
    // Splits at each slash, so "Contents/MacOS/Helper" gives three components. A doubled or
    // trailing slash gives an empty part and is refused, as is "..", which would climb out of the
    // folder.
    for (;;) {
        const std::size_t slash = program->find('/', start);
        const std::string_view part =
            program->substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.size() > maximumComponent ||
            part.find('\0') != std::string_view::npos)
            return "BundleProgram \"" + std::string(*program) + "\" does not stay inside the bundle.";
        definition.program.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return definition;
}

std::optional<std::string> componentProblem(const PathComponent& c, bool last) {
    if (c.owner != 0) return c.path + " is owned by uid " + std::to_string(c.owner) + ", not by root.";
    if (last) {
        // A symbolic link is neither a regular file nor a folder, so it fails here or at the
        // folder test below. The sticky bit excuses nothing for a file.
        if (!S_ISREG(c.mode)) return c.path + " is not a regular file.";
        if (c.mode & (S_IWGRP | S_IWOTH)) return c.path + " is writable by others (mode " + octal(c.mode) + ").";
        return std::nullopt;
    }
    if (!S_ISDIR(c.mode)) return c.path + " is not a folder.";
    // In a sticky folder other users cannot rename or remove root's entries, so mode 1777 passes
    // while 0777 and 0775 are refused.
    if ((c.mode & (S_IWGRP | S_IWOTH)) && !(c.mode & S_ISVTX))
        return c.path + " is writable by others (mode " + octal(c.mode) + ").";
    return std::nullopt;
}

std::optional<std::string> pathProblem(std::span<const PathComponent> chain) {
    // Without this an empty chain would run through the loop unchecked and count as having no
    // problem.
    if (chain.empty()) return std::string("The path is empty.");
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (auto problem = componentProblem(chain[i], i + 1 == chain.size())) return problem;
    return std::nullopt;
}

}  // namespace calvane::launcher

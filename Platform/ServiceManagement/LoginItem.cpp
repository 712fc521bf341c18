/*
 * Builds the text of an XDG autostart entry for one executable, writes or deletes that entry, and
 * judges an existing one by reading it back. Nothing is remembered between calls: the entry on
 * disk is the only state, so status sees edits made by other programs. Registering and checking
 * both go through desktopExecValue, and status compares its result with the file's Exec text as it
 * stands, so an entry that quotes the same path differently counts as not registered.
 */
#include "Platform/ServiceManagement/LoginItem.hpp"

#include <cstdlib>
#include <map>
#include <sstream>
#include <system_error>
#include <variant>

#include "Platform/Files/Files.hpp"

namespace calvane::service_management {

namespace {

constexpr const char* entryName = "app.calvane.Calvane.desktop";

// A carriage return counts as blank, so an entry with CRLF line ends parses the same.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The keys of the [Desktop Entry] group; nothing when the file has no such group.
std::optional<std::map<std::string, std::string>> desktopEntryKeys(const std::string& text) {
    std::istringstream lines(text);
    std::string line, group;
    bool sawGroup = false;
    std::map<std::string, std::string> keys;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            sawGroup = sawGroup || group == "Desktop Entry";
            continue;
        }
        const auto equals = line.find('=');
        // A line that is not blank, a comment, a header or key=value spoils the whole entry,
        // whichever group it stands in.
        if (equals == std::string::npos) return std::nullopt;
        // emplace keeps the first value of a repeated key. The split is at the first equals sign,
        // so a path holding one stays whole.
        if (group == "Desktop Entry") keys.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    if (!sawGroup) return std::nullopt;
    return keys;
}

}  // namespace

std::optional<std::string> desktopExecValue(const std::string& executable) {
    std::string quoted = "\"";
    for (const char c : executable) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";  // quoting escape, its backslash escaped
        // Three backslashes here and the character itself below make four: /a\b becomes "/a\\\\b".
        if (c == '\\') quoted += "\\\\\\";                     // "\\" quoted, each backslash escaped
        quoted += c;
        if (c == '%') quoted += '%';
    }
    return quoted + "\"";
}

std::filesystem::path defaultAutostartFolder() {
    // A relative XDG_CONFIG_HOME is passed over as if it were unset.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && *configHome == '/') return std::filesystem::path(configHome) / "autostart";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config" / "autostart";
}

LoginItem::LoginItem(std::filesystem::path folder, std::filesystem::path executable)
    : folder_(std::move(folder)), executable_(std::move(executable)) {}

std::filesystem::path LoginItem::entryPath() const { return folder_ / entryName; }

LoginItemStatus LoginItem::status() const {
    const auto read = files::readFile(entryPath(), 64 * 1024);
    const auto* text = std::get_if<std::string>(&read);
    if (!text) return LoginItemStatus::notRegistered;
    const auto keys = desktopEntryKeys(*text);
    const auto exec = desktopExecValue(executable_.string());
    if (!keys || !exec) return LoginItemStatus::notRegistered;
    auto value = [&](const std::string& key) {
        const auto found = keys->find(key);
        return found == keys->end() ? std::string() : found->second;
    };
    // A missing key reads as empty, so Hidden and the GNOME key may be absent; a missing Exec
    // cannot match, since the built value holds at least its two quotes.
    if (value("Exec") != *exec || value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false")
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

std::optional<std::string> LoginItem::registerItem() const {
    const auto exec = desktopExecValue(executable_.string());
    if (!exec) return "The application's location holds a control character and cannot be started at login.";
    // The path has been checked by now, so a refused one leaves no folder behind.
    if (auto error = files::createDirectories(folder_)) return error->code.message();
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Calvane\nExec=" + *exec +
                              "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (auto error = files::writeAtomically(entryPath(), entry, {.mode = 0644})) return error->code.message();
    return std::nullopt;
}

std::optional<std::string> LoginItem::unregisterItem() const {
    std::error_code error;
    // A file that is already gone leaves error clear, so unregistering twice succeeds.
    std::filesystem::remove(entryPath(), error);
    if (error) return error.message();
    return std::nullopt;
}

}  // namespace calvane::service_management

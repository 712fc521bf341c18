/*
 * Finds a system monitor among the installed desktop entries and starts it. openActivityMonitor
 * asks applicationFolders where to look, systemMonitorCommand reads the entries there in order of
 * precedence, and parseDesktopExec turns the chosen Exec value into an argument list whose first
 * item is the program. Failures along the way are passed over: an unreadable or unsuitable entry
 * leads to the next one, and an empty result means nothing is started. No state is kept between
 * calls, so each call searches the folders again.
 */
#include "Calvane/Controls/ActivityMonitor.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <QProcess>
#include <QStringList>

namespace calvane {
namespace {

// The general string escapes of desktop-entry values.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // Unknown escapes keep their backslash, because parseDesktopExec needs it: `\$` inside
            // quotes passes through here unchanged and becomes `$` there.
            default: out += '\\'; out += value[i]; break;
        }
    }
    return out;
}

// Drops field codes from an unquoted argument; "%%" stays a single "%".
std::string dropFieldCodes(const std::string& argument, bool& wasOnlyCode) {
    std::string out;
    bool hadCode = false;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] == '%' && i + 1 < argument.size()) {
            if (argument[i + 1] == '%') out += '%';
            else hadCode = true;
            // Skips the character after the percent sign too, so "--file=%f" becomes "--file=" and
            // "100%%" becomes "100%".
            ++i;
        } else {
            out += argument[i];
        }
    }
    // Tells an argument such as "%U", which must vanish entirely, from one that was empty without
    // any code.
    wasOnlyCode = hadCode && out.empty();
    return out;
}

std::vector<std::string> splitList(const std::string& value) {
    std::vector<std::string> items;
    std::stringstream stream(value);
    std::string item;
    while (std::getline(stream, item, ';'))
        if (!item.empty()) items.push_back(item);
    return items;
}

struct Entry {
    std::map<std::string, std::string> values;  // of the [Desktop Entry] group
};

std::optional<Entry> readEntry(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Entry entry;
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Another group header ends the reading, so keys of action groups, which have their
            // own Exec, can't replace the main ones.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto trim = [](std::string s) {
            const auto first = s.find_first_not_of(" \t");
            const auto last = s.find_last_not_of(" \t");
            return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
        };
        // emplace leaves an existing key alone, so the first of two equal keys counts.
        entry.values.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    return entry;
}

}  // namespace

std::optional<std::vector<std::string>> parseDesktopExec(const std::string& exec) {
    // Escapes are undone in two passes, this one before any splitting. Four backslashes inside
    // quotes become two here and one in the loop below, and an unquoted `\s` becomes a blank that
    // separates arguments.
    const std::string value = unescapeValue(exec);
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false, quoted = false, currentQuoted = false;
    auto finish = [&] {
        if (!inArgument) return;
        // One quoted part makes the whole argument count as quoted, so its percent signs stay as
        // written.
        if (currentQuoted) {
            arguments.push_back(current);
        } else {
            bool onlyCode = false;
            std::string cleaned = dropFieldCodes(current, onlyCode);
            if (!onlyCode) arguments.push_back(cleaned);
        }
        current.clear();
        inArgument = currentQuoted = false;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < value.size() && std::string("\"`$\\").find(value[i + 1]) != std::string::npos) {
                current += value[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '"') {
            // Setting inArgument at the quote itself lets "" count as an argument although no
            // character follows.
            quoted = inArgument = currentQuoted = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) return std::nullopt;
    finish();
    // `"/opt/my app/mon" -a %U` gives two arguments, "/opt/my app/mon" and "-a". A lone "%U"
    // leaves none and is refused, so callers may rely on a non-empty first item.
    if (arguments.empty() || arguments.front().empty()) return std::nullopt;
    return arguments;
}

std::optional<std::vector<std::string>> systemMonitorCommand(const std::vector<std::string>& folders) {
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // With the error code, a folder that doesn't exist gives an empty loop instead of an
        // exception.
        for (const auto& item : std::filesystem::directory_iterator(folder, error))
            if (item.path().extension() == ".desktop") files.push_back(item.path());
        // Directory order is unspecified; sorting makes the choice repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // The name is recorded before the entry is read, so a user's file with Hidden=true
            // also removes the system's file of the same name.
            if (!seen.insert(file.filename().string()).second) continue;
            const auto entry = readEntry(file);
            if (!entry) continue;
            auto get = [&](const char* key) {
                const auto found = entry->values.find(key);
                return found == entry->values.end() ? std::string() : found->second;
            };
            if (get("Type") != "Application" || get("Hidden") == "true") continue;
            const auto categories = splitList(get("Categories"));
            auto has = [&](const char* c) { return std::find(categories.begin(), categories.end(), c) != categories.end(); };
            if (!has("System") || !has("Monitor")) continue;
            // A missing or malformed Exec doesn't end the search; the next entry gets its turn.
            if (auto command = parseDesktopExec(get("Exec"))) return command;
        }
    }
    return std::nullopt;
}

std::vector<std::string> applicationFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A variable that is set but empty counts as unset. The user's folder goes first so that its
    // entries win over the system's.
    if (dataHome && *dataHome) folders.push_back(std::string(dataHome) + "/applications");
    else if (home && *home) folders.push_back(std::string(home) + "/.local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    // splitList cuts at semicolons, so the colons are turned into them; empty parts drop out.
    std::replace(list.begin(), list.end(), ':', ';');
    for (const auto& dir : splitList(list)) folders.push_back(dir + "/applications");
    return folders;
}

void openActivityMonitor() {
    const auto command = systemMonitorCommand(applicationFolders());
    if (!command) return;
    QStringList arguments;
    // Starts at 1 because item 0 is the program, passed separately below.
    for (std::size_t i = 1; i < command->size(); ++i) arguments << QString::fromStdString((*command)[i]);
    QProcess::startDetached(QString::fromStdString(command->front()), arguments);
}

}  // namespace calvane

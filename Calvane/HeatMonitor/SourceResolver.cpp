/*
 * Works out where a process's heat goes and remembers the answer per process id. resolve() returns
 * a cached entry if it still fits; otherwise it finds the path, the running application and a
 * name, and passes them to source(). That tries the responsible process's bundle, then the
 * process's own, then a bundle around the path, and at last classifies by name. A bundle that
 * gives no source is no failure: the search goes on to the next step.
 */
#include "Calvane/HeatMonitor/SourceResolver.hpp"

#include <dlfcn.h>

#include "CalvaneCore/AppBundles.hpp"
#include "CalvaneCore/SystemProcesses.hpp"
#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Processes/SystemProcessRule.hpp"

namespace calvane {

namespace {

// Trailing slashes go first, so "/usr/bin/" gives "bin"; a lone "/" stays as it is.
std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

}  // namespace

const ResponsiblePIDFunction& responsiblePID() {
    static const ResponsiblePIDFunction function = []() -> ResponsiblePIDFunction {
        using Function = int (*)(int);
        // Looking the symbol up at run time lets the program start where it is absent. The result
        // is then an empty function, which source() tests before it calls.
        const auto symbol = reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, "responsibility_get_pid_responsible_for_pid"));
        if (!symbol) return {};
        return [symbol](int32_t pid) { return static_cast<int32_t>(symbol(pid)); };
    }();
    return function;
}

SourceResolver::SourceResolver(proc::ProcFS procfs, ResponsiblePIDFunction responsible)
    : procfs_(std::move(procfs)), responsible_(std::move(responsible)) {}

std::pair<HeatSource, std::string> SourceResolver::resolve(int32_t pid, uint64_t startTime, const std::string& program,
                                                           const std::optional<std::string>& command) {
    // Process ids are reused, so the id alone proves nothing. `command` is not compared: a new
    // listing does not refresh an entry.
    if (const auto it = cache.find(pid); it != cache.end() && it->second.startTime == startTime && it->second.command == program)
        return {it->second.source, it->second.name};
    const auto executable = executablePath(pid, procfs_);
    // The listing's command only stands in for an unreadable executable path, and no application
    // is looked up from it.
    const std::optional<std::string> path = executable ? executable : command;
    const auto app = executable ? RunningApplication::forExecutable(pid, *executable) : std::nullopt;
    std::string name = app ? app->localizedName : path ? lastPathComponent(*path) : "Process " + std::to_string(pid);
    HeatSource heatSource = source(pid, path, app, name);
    cache[pid] = Entry{startTime, heatSource, name, program};
    return {std::move(heatSource), std::move(name)};
}

HeatSource SourceResolver::source(int32_t pid, const std::optional<std::string>& path, const std::optional<RunningApplication>& app,
                                  const std::string& name) const {
    int32_t responsible = pid;
    if (responsible_) {
        // An answer of zero or less leaves the process responsible for itself.
        if (const int32_t r = responsible_(pid); r > 0) responsible = r;
    }
    // The responsible process comes first, so that a helper's heat goes to the application behind
    // it.
    for (const int32_t candidate : {responsible, pid}) {
        if (candidate <= 0) continue;
        const auto application = candidate == pid ? app : RunningApplication::withProcessIdentifier(candidate, procfs_);
        if (!application || application->bundleURL.empty() || !application->bundleURL.ends_with(".app")) continue;
        const auto bundle = AppBundles::outermost(application->bundleURL).value_or(application->bundleURL);
        if (auto found = source(bundle)) return *found;
    }
    // Outside any bundle, the platform's rule tells the system's processes from tools.
    const bool isSystem = proc::isSystemProcess(path, procfs_.ownerUID(pid));
    if (path) {
        if (const auto bundle = AppBundles::outermost(*path)) {
            if (auto found = source(*bundle)) return *found;
        }
        // The path's last component is classified here, not `name`, which may be an application's
        // localized name.
        return SystemProcesses::classified(lastPathComponent(*path), isSystem);
    }
    return SystemProcesses::classified(name, isSystem);
}

std::optional<HeatSource> SourceResolver::source(const std::string& bundleAt) {
    const auto bundle = Bundle::open(bundleAt);
    if (!bundle) return std::nullopt;
    const auto identifier = bundle->bundleIdentifier();
    // A bundle without an identifier can't be a source, so the caller moves on.
    if (!identifier) return std::nullopt;
    return HeatSource{*identifier, bundle->displayName(), bundle->bundlePath(), false};
}

}  // namespace calvane

// What counts as part of the operating system on Linux, for a process that belongs to no
// application bundle: the system's stand-in for the Mac's test of system locations. One
// table holds the whole rule; a process that meets no row (a compiler's helper program under
// /usr/lib/gcc, anything in /usr/bin or a home folder, started by a person or by root) is a
// command-line tool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calvane::proc {

struct SystemProcessRule {
    enum Kind {
        folder,        // the program lies under this folder
        kernelThread,  // one of the kernel's own threads (the program path names it "kernel_task")
        systemUser,    // the process runs as a system user: ids 1 to 999, and nobody (65534)
        noProgram,     // its program cannot be named at all
    };
    Kind kind;
    std::string_view folderPath;  // for `folder` rows, with its closing slash
};

inline constexpr std::array<SystemProcessRule, 8> systemProcessRules{{
    {SystemProcessRule::folder, "/usr/lib/systemd/"},
    {SystemProcessRule::folder, "/lib/systemd/"},
    {SystemProcessRule::folder, "/usr/libexec/"},
    {SystemProcessRule::folder, "/usr/sbin/"},
    {SystemProcessRule::folder, "/sbin/"},
    {SystemProcessRule::kernelThread, {}},
    {SystemProcessRule::systemUser, {}},
    {SystemProcessRule::noProgram, {}},
}};

// Whether a process with this program path (as `ProcFS::programPath` answers it) and owner
// meets a row of the table.
bool isSystemProcess(const std::optional<std::string>& programPath, std::optional<uint32_t> owner);

}  // namespace calvane::proc

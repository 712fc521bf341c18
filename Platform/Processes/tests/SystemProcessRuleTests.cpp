#include <gtest/gtest.h>

#include <unistd.h>

#include "Platform/Processes/Processes.hpp"
#include "Platform/Processes/SystemProcessRule.hpp"

using namespace calvane;

// Paths and owners against the rule of what belongs to the system on Linux.
TEST(SystemProcessRule, PathsAndOwners) {
    constexpr uint32_t person = 1000, root = 0;
    const struct {
        std::optional<std::string> path;
        std::optional<uint32_t> owner;
        bool system;
    } rows[] = {
        // A compiler's helper program started by a person or by root is a command-line tool.
        {"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", person, false},
        {"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", root, false},
        {"/usr/bin/yes", person, false},
        {"/bin/sleep", root, false},
        {"/home/ann/bin/tool", person, false},
        {"/usr/lib/x86_64-linux-gnu/libexec/helper", person, false},
        {"/usr/libexecutable/x", person, false},
        {"/sbinx/x", person, false},
        // A folder of the rule counts only where the path begins with it.
        {"/home/u/usr/sbin/tool", person, false},
        {"/home/u/usr/libexec/tool", person, false},
        {"/opt/lib/systemd/x", person, false},
        // The system's folders, whoever runs them.
        {"/usr/lib/systemd/systemd-journald", root, true},
        {"/lib/systemd/systemd-udevd", root, true},
        {"/usr/lib/systemd/systemd", person, true},
        {"/usr/libexec/gvfsd", person, true},
        {"/usr/sbin/cron", root, true},
        {"/sbin/agetty", root, true},
        // Kernel threads, and processes whose program cannot be named.
        {"kernel_task", std::nullopt, true},
        {std::nullopt, std::nullopt, true},
        // System users' daemons, wherever their programs lie.
        {"/usr/bin/dbus-daemon", 100, true},
        {"/usr/bin/avahi-daemon", 1, true},
        {"/usr/bin/x", 999, true},
        {"/usr/sbin/dnsmasq", 65534, true},
        {"/usr/bin/x", 65534, true},  // nobody alone is enough
        {"/usr/bin/x", 65533, false},
        {"/usr/bin/x", 1000, false},
        {"/usr/bin/x", std::nullopt, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(proc::isSystemProcess(row.path, row.owner), row.system)
            << row.path.value_or("(none)") << " as " << (row.owner ? std::to_string(*row.owner) : "(unknown)");
}

TEST(SystemProcessRule, TheOwnerOfAProcess) {
    const proc::ProcFS procfs;
    EXPECT_EQ(procfs.ownerUID(::getpid()), ::geteuid());
    EXPECT_EQ(procfs.ownerUID(-1), std::nullopt);
}

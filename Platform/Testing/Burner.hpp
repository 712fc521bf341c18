// For tests that measure heat: a child process that keeps one core busy, and a /proc of
// only the test's own processes, so that other work on the machine cannot outrank it.
#pragma once

#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace calvane::test {

// A copy of `yes` named "burner" in `folder`, writing to /dev/null until it is killed: a
// command-line tool of its own name, so its heat is billed to "tool:burner".
struct Burner {
    pid_t pid = -1;

    explicit Burner(const std::filesystem::path& folder) {
        const std::filesystem::path program = folder / "burner";
        std::error_code error;
        std::filesystem::copy_file("/usr/bin/yes", program, error);
        if (error) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~Burner() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Burner(const Burner&) = delete;
    Burner& operator=(const Burner&) = delete;
};

// A folder `root` holding links to /proc/<pid> for each of `pids` only, for a scanner's proc root.
inline void linkOwnProcesses(const std::filesystem::path& root, std::initializer_list<pid_t> pids) {
    std::filesystem::create_directories(root);
    for (const pid_t pid : pids)
        std::filesystem::create_directory_symlink("/proc/" + std::to_string(pid), root / std::to_string(pid));
}

}  // namespace calvane::test

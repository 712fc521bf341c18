// For tests of processes: waiting for a condition with a limit, and copying a program into
// a bundle copy with the modes the launcher expects.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

namespace calvane::test {

// True as soon as `condition` holds, checked every 50 ms; its last answer at `limit`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Copies `from` to `to` (replacing it, creating its folders) with mode 0755.
inline void install(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

}  // namespace calvane::test

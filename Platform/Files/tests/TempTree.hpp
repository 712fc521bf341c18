// Test helper: a private temporary folder in which tests build small fake /proc, /sys
// and bundle trees; removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::fixtures {

class TempTree {
public:
    TempTree() : root_(folder_.path().string()) {}

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // Writes a file, creating its folders.
    void write(const std::string& relative, const std::string& content) const {
        const auto p = std::filesystem::path(path(relative));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void mkdir(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }
    // A symbolic link at `relative` pointing to `target` (taken as it is).
    void link(const std::string& relative, const std::string& target) const {
        const auto p = std::filesystem::path(path(relative));
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }
    void remove(const std::string& relative) const { std::filesystem::remove_all(path(relative)); }

private:
    test::TemporaryFolder folder_;
    std::string root_;
};

}  // namespace calvane::fixtures

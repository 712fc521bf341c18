// For tests: the dump's "Sampled for <seconds> sec, <count> samples" line read back (the C
// locale's unit).
#pragma once

#include <optional>
#include <regex>
#include <string>

namespace calvane::test {

struct DumpSampling {
    double seconds = 0;  // printed to a tenth, rounded half to even
    int samples = 0;
};

inline std::optional<DumpSampling> dumpSampling(const std::string& out) {
    static const std::regex line(R"((?:^|\n)Sampled for ([0-9]+\.[0-9]) sec, ([0-9]+) samples\n)");
    std::smatch match;
    if (!std::regex_search(out, match, line)) return std::nullopt;
    return DumpSampling{std::stod(match[1].str()), std::stoi(match[2].str())};
}

}  // namespace calvane::test

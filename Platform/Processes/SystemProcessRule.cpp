/*
 * Tests a process against the rows of the rule table and stops at the first one met, so a single
 * match is enough and the order of the rows never changes the answer.
 */
#include "Platform/Processes/SystemProcessRule.hpp"

#include "Platform/Processes/Processes.hpp"

namespace calvane::proc {
namespace {

constexpr uint32_t lastSystemUser = 999;
constexpr uint32_t nobodyUser = 65534;

bool meets(const SystemProcessRule& rule, const std::optional<std::string>& path, std::optional<uint32_t> owner) {
    switch (rule.kind) {
        case SystemProcessRule::folder: return path && path->starts_with(rule.folderPath);
        case SystemProcessRule::kernelThread: return path == kernelTaskName;
        case SystemProcessRule::systemUser:
            // Owner 0 (root) and 1000 fail here, 999 and 65534 pass; an unknown owner fails too.
            return owner && ((*owner >= 1 && *owner <= lastSystemUser) || *owner == nobodyUser);
        case SystemProcessRule::noProgram: return !path;
    }
    return false;
}

}  // namespace

bool isSystemProcess(const std::optional<std::string>& programPath, std::optional<uint32_t> owner) {
    for (const auto& rule : systemProcessRules)
        if (meets(rule, programPath, owner)) return true;
    return false;
}

}  // namespace calvane::proc

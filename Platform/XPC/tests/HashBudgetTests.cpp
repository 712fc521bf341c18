#include <gtest/gtest.h>

#include <vector>

#include "Platform/XPC/HashBudget.hpp"
#include "Platform/XPC/Limits.hpp"
#include "Platform/XPC/tests/XPCTestSupport.hpp"

namespace calvane::xpc {
namespace {

TEST(XPCHashBudget, EachUserSpendsItsOwnBudgetWhichFillsAgainOverTime) {
    const test::ScopedLimits restored;
    limits().hashedBytesPerUser = 100;
    limits().hashedBytesPerSecond = 10;
    double now = 0;
    HashBudget budget([&] { return now; });
    struct Step {
        double at;
        uid_t uid;
        std::uint64_t bytes;
        bool spent;
    };
    const std::vector<Step> steps = {
        {0, 1000, 60, true},    // 40 left
        {0, 1000, 41, false},   // more than is left: nothing is taken
        {0, 1000, 40, true},    // 0 left
        {0, 1001, 100, true},   // another user's budget is whole
        {0, 0, 100, true},      // and root's
        {2, 1000, 21, false},   // 20 back after 2 s
        {2, 1000, 20, true},
        {100, 1000, 100, true}, // full again, never more than full
        {100, 1000, 1, false},
        {200, 1002, 101, false},  // more than a whole budget is never spent
    };
    for (const auto& step : steps) {
        now = step.at;
        EXPECT_EQ(budget.spend(step.uid, step.bytes), step.spent) << "at " << step.at << " user " << step.uid;
    }
}

}  // namespace
}  // namespace calvane::xpc

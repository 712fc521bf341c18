#include <gtest/gtest.h>

#include <vector>

#include "Platform/XPC/ConnectionSlots.hpp"
#include "Platform/XPC/Limits.hpp"
#include "Platform/XPC/tests/XPCTestSupport.hpp"

namespace calvane::xpc {
namespace {

TEST(XPCConnectionSlots, EachUserHoldsItsShareAndAUserWithoutOneIsServedUntilTheCap) {
    const test::ScopedLimits restored;
    limits().connectionsPerListener = 7;
    limits().connectionsPerUser = 2;
    auto slots = std::make_shared<ConnectionSlots>();
    std::vector<ConnectionSlots::Slot> held;
    // uid, whether a slot is given
    const std::vector<std::pair<uid_t, bool>> steps = {
        {1000, true}, {1000, true}, {1000, false},  // its share is 2
        {0, true},                                   // another user is served
        {1001, true}, {1001, true}, {1002, true},    // other users than root hold 7 - 2
        {1003, false},                               // a user without a slot waits for room
        {0, true},                                   // while root's share stays free: the cap of 7
    };
    for (const auto& [uid, given] : steps) {
        auto slot = slots->take(uid);
        EXPECT_EQ(slot.has_value(), given) << uid << " after " << slots->held();
        if (slot) held.push_back(std::move(*slot));
    }
    EXPECT_EQ(slots->heldBy(1000), 2u);
    EXPECT_FALSE(slots->take(0));  // the cap holds for root too
    held.erase(held.begin());       // one of user 1000's connections ends
    EXPECT_EQ(slots->held(), 6u);
    EXPECT_EQ(slots->heldBy(1000), 1u);
    auto other = slots->take(1003);
    EXPECT_TRUE(other);
    ConnectionSlots::Slot moved = std::move(*other);
    other.reset();  // a moved-from slot gives nothing back
    EXPECT_EQ(slots->held(), 7u);
    held.clear();
    EXPECT_EQ(slots->held(), 1u);
    EXPECT_EQ(slots->heldBy(1003), 1u);
}

// Eight users with eight connections each would fill 64: root's share is kept free of them.
TEST(XPCConnectionSlots, OtherUsersNeverTakeRootsShare) {
    auto slots = std::make_shared<ConnectionSlots>();
    std::vector<ConnectionSlots::Slot> held;
    const std::size_t perUser = limits().connectionsPerUser, users = limits().connectionsPerListener / perUser;
    std::size_t given = 0;
    for (uid_t uid = 1000; uid < 1000 + users; ++uid)
        for (std::size_t i = 0; i < perUser; ++i)
            if (auto slot = slots->take(uid)) {
                held.push_back(std::move(*slot));
                ++given;
            }
    EXPECT_EQ(given, limits().connectionsPerListener - perUser);
    for (std::size_t i = 0; i < perUser; ++i) {
        auto slot = slots->take(0);
        ASSERT_TRUE(slot) << i;
        held.push_back(std::move(*slot));
    }
    EXPECT_FALSE(slots->take(0));  // root's own share is bounded as any user's
    EXPECT_EQ(slots->held(), limits().connectionsPerListener);
}

}  // namespace
}  // namespace calvane::xpc

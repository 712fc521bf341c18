#include <gtest/gtest.h>

#include <vector>

#include "Platform/XPC/ConnectionSlots.hpp"
#include "Platform/XPC/Limits.hpp"

namespace calvane::xpc {
namespace {

TEST(XPCConnectionSlots, EachUserHoldsItsShareAndAUserWithoutOneIsServedUntilTheCap) {
    const Limits saved = limits();
    limits().connectionsPerListener = 5;
    limits().connectionsPerUser = 2;
    auto slots = std::make_shared<ConnectionSlots>();
    std::vector<ConnectionSlots::Slot> held;
    // uid, whether a slot is given
    const std::vector<std::pair<uid_t, bool>> steps = {
        {1000, true}, {1000, true}, {1000, false},  // its share is 2
        {0, true},                                   // another user is served
        {1001, true}, {1001, true},                  // the cap of 5 is reached
        {1002, false},                               // a user without a slot waits for room
    };
    for (const auto& [uid, given] : steps) {
        auto slot = slots->take(uid);
        EXPECT_EQ(slot.has_value(), given) << uid << " after " << slots->held();
        if (slot) held.push_back(std::move(*slot));
    }
    EXPECT_EQ(slots->heldBy(1000), 2u);
    held.erase(held.begin());  // one of user 1000's connections ends
    EXPECT_EQ(slots->held(), 4u);
    EXPECT_EQ(slots->heldBy(1000), 1u);
    auto other = slots->take(1002);
    EXPECT_TRUE(other);
    ConnectionSlots::Slot moved = std::move(*other);
    other.reset();  // a moved-from slot gives nothing back
    EXPECT_EQ(slots->held(), 5u);
    held.clear();
    EXPECT_EQ(slots->held(), 1u);
    EXPECT_EQ(slots->heldBy(1002), 1u);
    limits() = saved;
}

}  // namespace
}  // namespace calvane::xpc

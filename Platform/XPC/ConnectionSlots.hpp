// The connections a listener serves at once, shared per user: no user holds more than its
// share (Limits::connectionsPerUser), so one user's idle connections never lock another user
// out while the total cap (Limits::connectionsPerListener) leaves room, and root's share is
// never taken by other users, however many they are. A slot is held from accept, before the
// peer is checked, until the connection ends.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace calvane::xpc {

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
public:
    // A taken slot; given back when it goes.
    class Slot {
    public:
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();

    private:
        friend class ConnectionSlots;
        Slot(std::shared_ptr<ConnectionSlots> owner, uid_t uid) : owner_(std::move(owner)), uid_(uid) {}
        std::shared_ptr<ConnectionSlots> owner_;
        uid_t uid_;
    };

    // A slot for a connection of `uid`; none when that user holds its share or all are taken.
    std::optional<Slot> take(uid_t uid);

    std::size_t held() const;
    std::size_t heldBy(uid_t uid) const;

private:
    void release(uid_t uid);
    // With mutex_ held.
    std::size_t heldByRoot() const;

    mutable std::mutex mutex_;
    std::size_t held_ = 0;
    std::map<uid_t, std::size_t> byUser_;
};

}  // namespace calvane::xpc

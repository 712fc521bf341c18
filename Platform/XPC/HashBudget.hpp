// The bytes of peers' programs hashed for each user over time, so that no user, however many
// programs it makes or changes, costs the serving process more than a bounded share of a core:
// each user's budget holds up to Limits::hashedBytesPerUser and fills again at
// Limits::hashedBytesPerSecond, and a check that would hash more than is left is refused
// before hashing. A verdict already known costs nothing, so the genuine client's admissions
// never wait for the budget, and one user's spending never touches another's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include <sys/types.h>

#include "Platform/CodeSigning/CodeSigning.hpp"

namespace calvane::xpc {

class HashBudget {
public:
    using Clock = std::function<double()>;  // seconds, from any fixed point

    explicit HashBudget(Clock clock);

    // Takes `bytes` from the budget of `uid`; false, taking nothing, when less is left.
    bool spend(uid_t uid, std::uint64_t bytes);
    // Tests: the clock from now on, with every budget full.
    void setClock(Clock clock);

private:
    struct Left {
        double bytes = 0;
        double at = 0;  // when `bytes` was last worked out
    };

    std::mutex mutex_;
    Clock clock_;
    std::map<uid_t, Left> users_;  // only users whose budget is not full
};

// The process's budget for its peers' programs (on the steady clock).
HashBudget& hashBudget();
// The gate of a check of a program run by `uid`: hashing it spends that user's budget above.
codesign::HashGate hashGateOf(uid_t uid);

}  // namespace calvane::xpc

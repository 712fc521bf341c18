/*
 * Runs queued callbacks in order for each uid, every queue on a detached thread of its own. post
 * opens a lane and starts run for it; run erases the lane once it is empty, under the lock that
 * post takes, so a later post either joins the lane or opens a new one. drain refuses further
 * posts and waits on idle until no lane but the caller's own is left.
 */
#include "Platform/XPC/Admissions.hpp"

namespace calvane::xpc {

void Admissions::post(uid_t uid, std::function<void()> admit) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return;
    const auto [lane, added] = state_->lanes.try_emplace(uid);
    lane->second.waiting.push_back(std::move(admit));
    if (!added) return;  // its thread takes it in turn
    std::thread thread([state = state_, uid] { run(state, uid); });
    // Set before the lock is released, because drain compares it to tell its caller's own lane
    // from the others.
    lane->second.worker = thread.get_id();
    thread.detach();
}

void Admissions::run(const std::shared_ptr<State>& state, uid_t uid) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        const auto found = state->lanes.find(uid);
        if (found == state->lanes.end()) return;  // drained from inside an admission
        if (found->second.waiting.empty()) {
            state->lanes.erase(found);
            state->idle.notify_all();
            return;
        }
        auto admit = std::move(found->second.waiting.front());
        found->second.waiting.pop_front();
        lock.unlock();
        admit();
        admit = nullptr;  // what it held goes before the lock is taken again
        lock.lock();
    }
}

void Admissions::drain() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->idle.wait(lock, [&] {
        for (const auto& [uid, lane] : state_->lanes)
            if (lane.worker != self) return false;
        return true;
    });
    state_->lanes.clear();
}

}  // namespace calvane::xpc

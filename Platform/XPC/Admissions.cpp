#include "Platform/XPC/Admissions.hpp"

#include <vector>

namespace calvane::xpc {

void Admissions::post(uid_t uid, std::function<void()> admit) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    // Lanes whose thread is done are let go (their threads end without the lock).
    for (auto it = lanes_.begin(); it != lanes_.end();) {
        if (it->second.running || !it->second.waiting.empty()) {
            ++it;
            continue;
        }
        if (it->second.thread.joinable()) it->second.thread.join();
        it = lanes_.erase(it);
    }
    Lane& lane = lanes_[uid];
    lane.waiting.push_back(std::move(admit));
    if (lane.running) return;
    lane.running = true;
    lane.thread = std::thread([this, uid] { run(uid); });
}

void Admissions::run(uid_t uid) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto found = lanes_.find(uid);
        if (found == lanes_.end()) return;  // drained from inside an admission
        Lane& lane = found->second;
        if (lane.waiting.empty()) {
            lane.running = false;
            idle_.notify_all();
            return;
        }
        auto admit = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        lock.unlock();
        admit();
        admit = nullptr;  // what it held goes before the lock is taken again
        lock.lock();
    }
}

void Admissions::drain() {
    const auto self = std::this_thread::get_id();
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        closed_ = true;
        idle_.wait(lock, [&] {
            for (const auto& [uid, lane] : lanes_)
                if (lane.running && lane.thread.get_id() != self) return false;
            return true;
        });
        for (auto& [uid, lane] : lanes_) threads.push_back(std::move(lane.thread));
        lanes_.clear();
    }
    for (auto& thread : threads) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == self)
            thread.detach();
        else
            thread.join();
    }
}

}  // namespace calvane::xpc

// The per-process records that are read at every sample, kept open between samples: a
// record read again from its start costs one read instead of an open, a read and a close.
// Only records of the kernel's proc file system are kept, which always read the live
// process (a fake tree's file could be replaced under a kept descriptor), and at most a
// bounded number at once, far below the descriptor limit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Processes.hpp"

namespace calvane::proc {

class RecordFiles {
public:
    // At most `limit` kept; none when the tree at the root is not the proc file system.
    explicit RecordFiles(ProcFS procfs, std::optional<std::size_t> limit = std::nullopt);
    RecordFiles(const RecordFiles&) = delete;
    RecordFiles& operator=(const RecordFiles&) = delete;
    ~RecordFiles();

    // As ProcFS::pidRusage. A kept record whose process ended (ESRCH) is let go and the
    // id opened afresh: it may name a new process now.
    bool read(int32_t pid, RUsageInfo& info);
    // Lets go of the records of every process not read since the last call.
    void keepOnlyRead();

    std::size_t keptCount() const { return kept_.size(); }
    // The descriptors all record sets of the process keep open now.
    static std::size_t openDescriptors();

private:
    struct Kept {
        Fd file;
        uint64_t round = 0;  // the round in which it was last read
    };

    void keep(int32_t pid, Fd file);
    void forget(std::unordered_map<int32_t, Kept>::iterator it);

    ProcFS procfs_;
    bool keeps_ = false;
    std::size_t limit_ = 0;
    uint64_t round_ = 1;
    std::unordered_map<int32_t, Kept> kept_;
    static std::atomic<std::size_t> openDescriptors_;
};

}  // namespace calvane::proc

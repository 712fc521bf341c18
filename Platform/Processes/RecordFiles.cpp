#include "Platform/Processes/RecordFiles.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace calvane::proc {

namespace {

// Kept descriptors stay well below 1024, where select() would fail the libraries that use it.
constexpr std::size_t largestKept = 512;

// A quarter of the descriptors the process may open, at most 512.
std::size_t defaultLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return largestKept;
    return std::min<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, largestKept);
}

}  // namespace

std::atomic<std::size_t> RecordFiles::openDescriptors_{0};

RecordFiles::RecordFiles(ProcFS procfs, std::optional<std::size_t> limit)
    : procfs_(std::move(procfs)), keeps_(isKernelProcFS(procfs_.root())), limit_(limit.value_or(defaultLimit())) {}

RecordFiles::~RecordFiles() { openDescriptors_ -= kept_.size(); }

std::size_t RecordFiles::openDescriptors() { return openDescriptors_.load(); }

void RecordFiles::forget(std::unordered_map<int32_t, Kept>::iterator it) {
    kept_.erase(it);
    --openDescriptors_;
}

void RecordFiles::keep(int32_t pid, Fd file) {
    if (!keeps_ || kept_.size() >= limit_) return;
    kept_.emplace(pid, Kept{std::move(file), round_});
    ++openDescriptors_;
}

bool RecordFiles::read(int32_t pid, RUsageInfo& info) {
    if (const auto it = kept_.find(pid); it != kept_.end()) {
        if (procfs_.readRecordAgain(it->second.file.get(), info)) {
            it->second.round = round_;
            return true;
        }
        const int error = errno;
        forget(it);
        // Any other failure is the answer; the record is opened again next time.
        if (error != ESRCH) {
            errno = error;
            return false;
        }
    }
    Fd file = procfs_.openAndReadRecord(pid, info);
    if (!file) return false;
    keep(pid, std::move(file));
    return true;
}

void RecordFiles::keepOnlyRead() {
    for (auto it = kept_.begin(); it != kept_.end();) {
        const auto next = std::next(it);
        if (it->second.round != round_) forget(it);
        it = next;
    }
    ++round_;
}

}  // namespace calvane::proc

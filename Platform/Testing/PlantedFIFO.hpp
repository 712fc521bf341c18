// For tests of readers that must not hang on a FIFO planted where a file belongs: runs the
// reader beside a FIFO that has no writer, and when the reader blocks on it, opens and
// closes a writer so that the test fails instead of hanging.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calvane::test {

// Makes a FIFO at `path`; true on success.
inline bool plantFIFO(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `read` and answers whether it returned within `limit` while the FIFO at `fifo` had
// no writer.
template <class Read>
bool returnsPromptlyBesideFIFO(const std::filesystem::path& fifo, Read&& read,
                               std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    auto done = std::async(std::launch::async, std::forward<Read>(read));
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    // Release the blocked reader: a writer that comes and goes gives it an end of file.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    done.get();
    return false;
}

}  // namespace calvane::test

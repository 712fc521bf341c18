// For tests: a close-on-exec pipe whose ends are each closed when dropped; neither is open
// when the pipe could not be made.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::test {

struct Pipe {
    Fd reading, writing;

    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        reading = Fd(ends[0]);
        writing = Fd(ends[1]);
    }
    explicit operator bool() const { return reading && writing; }
};

}  // namespace calvane::test

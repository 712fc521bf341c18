// A stand-in for a running copy of the application in the guard's tests: it waits until
// killed; with the argument "ignore-term" it ignores SIGTERM; with "notify-ready" it writes
// one byte to descriptor 3 (and closes it) once that is set up, so tests need not guess.
#include <csignal>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
    bool notify = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "ignore-term") == 0) std::signal(SIGTERM, SIG_IGN);
        if (std::strcmp(argv[i], "notify-ready") == 0) notify = true;
    }
    if (notify) {
        (void)!::write(3, "r", 1);
        ::close(3);
    }
    for (;;) ::pause();
}

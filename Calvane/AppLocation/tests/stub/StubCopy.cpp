// A stand-in for a running copy of the application in the guard's tests: it waits until
// killed; with the argument "ignore-term" it ignores SIGTERM.
#include <csignal>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "ignore-term") == 0) std::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
}

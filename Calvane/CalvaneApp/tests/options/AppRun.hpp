// For tests: runs the built application (or any command line), capturing what it prints,
// its exit status and how long it took.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace calvane::test {

struct AppRun {
    std::string out;
    int status = -1;
    double seconds = 0;
};

// Runs a shell command line.
inline AppRun runCommand(const std::string& command) {
    AppRun run;
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs `program` with `arguments` (shell words), the SMC socket given through the environment.
inline AppRun runApp(const std::string& program, const std::string& socket, const std::string& arguments) {
    return runCommand("CALVANE_SMC_SOCKET='" + socket + "' '" + program + "' " + arguments);
}

struct AppRunWithErrors : AppRun {
    std::string err;
};

// Runs a shell command line with its standard error sent to `errorsFile`, then read back.
inline AppRunWithErrors runCommandKeepingErrors(const std::string& command, const std::string& errorsFile) {
    AppRunWithErrors run;
    static_cast<AppRun&>(run) = runCommand("{ " + command + "; } 2>'" + errorsFile + "'");
    if (FILE* errors = std::fopen(errorsFile.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), errors)) > 0) run.err.append(buffer.data(), n);
        std::fclose(errors);
    }
    return run;
}

}  // namespace calvane::test

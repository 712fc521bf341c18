// Verifying a 50 MB signed program: cold (the verdict cache has not seen it; the file is in
// the page cache) and cached (checked before, so only its status is read). And refusing a
// running unsigned program already known, started with a 1.5 MiB environment (near the most a default stack allows).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Pidfd.hpp"

namespace {

using namespace calvane::codesign;

struct Fixture {
    SigningKey key = SigningKey::generateInMemory();
    std::string path = "/tmp/calvane-verify-benchmark-XXXXXX";
    calvane::Fd file;
    Fixture() {
        calvane::Fd(::mkstemp(path.data())).reset();  // only its unique name is wanted
        std::ofstream(path, std::ios::binary) << std::string(50 * 1000 * 1000, 'c');
        if (!signFile(path, key, {"app.calvane.Calvane", "QK3T8R5VXN"}).empty()) std::abort();
        file = calvane::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    ~Fixture() { ::unlink(path.c_str()); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const std::string requirement = "identifier \"app.calvane.Calvane\" and anchor apple generic and certificate leaf[subject.OU] = \"QK3T8R5VXN\"";

void VerifyCold(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        Verifier verifier(f.key.publicKey());
        if (!verifier.checkDescriptor(f.file.get(), requirement)) state.SkipWithError("signature did not verify");
    }
}
BENCHMARK(VerifyCold)->Unit(benchmark::kMillisecond);

void VerifyCached(benchmark::State& state) {
    auto& f = fixture();
    Verifier verifier(f.key.publicKey());
    verifier.checkDescriptor(f.file.get(), requirement);
    for (auto _ : state) {
        if (!verifier.checkDescriptor(f.file.get(), requirement)) state.SkipWithError("signature did not verify");
    }
}
BENCHMARK(VerifyCached)->Unit(benchmark::kMicrosecond);

void RefuseKnownUnsigned(benchmark::State& state) {
    std::vector<std::string> environment;
    for (int i = 0; i < 12; ++i) environment.push_back("FILLER" + std::to_string(i) + "=" + std::string(128 * 1024 - 64, 'e'));
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execle("/bin/sleep", "sleep", "600", nullptr, envp.data());
        ::_exit(127);
    }
    // Until it runs sleep.
    for (char target[256] = {}; ::readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), target, sizeof target - 1) <= 0 ||
                                std::string(target).find("sleep") == std::string::npos;)
        ::usleep(1000);
    const auto pidfd = calvane::proc::Pidfd::open(child);
    Verifier verifier(fixture().key.publicKey());
    verifier.checkProcess(*pidfd, requirement);
    for (auto _ : state) {
        if (verifier.checkProcess(*pidfd, requirement)) state.SkipWithError("an unsigned program met the requirement");
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(RefuseKnownUnsigned)->Unit(benchmark::kMicrosecond);

}  // namespace

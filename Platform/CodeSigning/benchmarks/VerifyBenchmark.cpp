// Verifying a 50 MB signed program: cold (the verdict cache has not seen it; the file is in
// the page cache) and cached (checked before, so only its status is read).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Platform/CodeSigning/CodeSigning.hpp"

namespace {

using namespace calvane::codesign;

struct Fixture {
    SigningKey key = SigningKey::generateInMemory();
    std::string path = "/tmp/calvane-verify-benchmark-XXXXXX";
    int fd = -1;
    Fixture() {
        ::close(::mkstemp(path.data()));
        std::ofstream(path, std::ios::binary) << std::string(50 * 1000 * 1000, 'c');
        if (!signFile(path, key, {"app.calvane.Calvane", "QK3T8R5VXN"}).empty()) std::abort();
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~Fixture() {
        ::close(fd);
        ::unlink(path.c_str());
    }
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
        if (!verifier.checkDescriptor(f.fd, requirement)) state.SkipWithError("signature did not verify");
    }
}
BENCHMARK(VerifyCold)->Unit(benchmark::kMillisecond);

void VerifyCached(benchmark::State& state) {
    auto& f = fixture();
    Verifier verifier(f.key.publicKey());
    verifier.checkDescriptor(f.fd, requirement);
    for (auto _ : state) {
        if (!verifier.checkDescriptor(f.fd, requirement)) state.SkipWithError("signature did not verify");
    }
}
BENCHMARK(VerifyCached)->Unit(benchmark::kMicrosecond);

}  // namespace

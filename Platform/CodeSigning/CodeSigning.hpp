// Code-signing requirements and their checks, in the manner of the Mac's Security framework:
// a requirement names a signing identifier and a team; a program meets it when its signature
// block (SignatureBlock.hpp) holds under the trusted key and carries exactly those names.
//
// The one requirement form understood is the one the fan-control identity writes:
//   identifier "<id>" and anchor apple generic and certificate leaf[subject.OU] = "<team>"
// where "anchor apple generic" stands for the trusted key compiled into this library. Any
// other text is a requirement that nothing meets.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <sys/types.h>

#include "Platform/CodeSigning/ProcessImage.hpp"
#include "Platform/CodeSigning/SignatureBlock.hpp"

namespace calvane::proc {
class Pidfd;
}

namespace calvane::codesign {

class Requirement {
public:
    // The requirement the text states; none for any other text (which nothing meets).
    static std::optional<Requirement> parse(std::string_view text);
    explicit Requirement(SigningIdentity identity) : identity_(std::move(identity)) {}

    std::string text() const;
    const SigningIdentity& identity() const { return identity_; }
    // Exact comparison of both names: a prefix or a longer name does not meet it.
    bool isSatisfiedBy(const SigningIdentity& signer) const { return signer == identity_; }

private:
    SigningIdentity identity_;
};

// Whether a program met a requirement; when not, why (for logs). A process that met it
// also gives what it was when checked, to check it again later without hashing. `deferred`:
// refused for what checking it would cost now (HashGate), not for what it is.
struct CheckResult {
    bool satisfied = false;
    std::string reason;
    std::optional<ProcessImage> image;
    bool deferred = false;
    explicit operator bool() const { return satisfied; }
};

// Asked before a program is hashed, with its size; false refuses the check unhashed. A
// program whose verdict is already known is never hashed, so never asked about.
using HashGate = std::function<bool(off_t bytes)>;

// The largest program a running process may have and still be checked: a larger one is
// refused before any hashing, so a peer cannot make a check cost much. Far above the size of
// any program this build signs (the application built with the sanitizers is under 200 MiB).
inline constexpr off_t maximumPeerProgramSize = off_t(256) * 1024 * 1024;

// Checks signatures against one public key, remembering each file's verdict by device, inode,
// size and change time, so a program checked once is not hashed again until it changes.
// Safe to use from any thread.
class Verifier {
public:
    explicit Verifier(PublicKey key) : key_(key) {}
    // The verifier of the key compiled into this build.
    static Verifier& trusted();

    // The signature of the file open at `fd`.
    SignatureCheck check(int fd);
    // The same, asking `mayHash` before the file is hashed: none, unhashed, when it says no.
    std::optional<SignatureCheck> check(int fd, const HashGate& mayHash);
    // The file open at `fd` against a requirement text.
    CheckResult checkDescriptor(int fd, std::string_view requirement);
    // The program a process runs (its /proc/PID/exe) against a requirement text. The pidfd must
    // have been taken before the call: a process that is gone by the end of the check fails it,
    // so a reused pid is never taken for the process the pidfd names. Another process that may
    // run injected code (codeInjectionRisk) or one whose program is over maximumPeerProgramSize
    // fails before any hashing, and so does one `mayHash` turns down. The cheapest checks come
    // first: a program whose known verdict fails is refused before the process's environment
    // is read. When met, `image` is what the process was during the check.
    CheckResult checkProcess(const proc::Pidfd& process, std::string_view requirement, const HashGate& mayHash = {});
    // The same without the check for injected code, for a caller checking a service (whose
    // environment it may not read). When the process's /proc entry is closed to this process,
    // `ownProgram` (the program the process passed itself; -1 for none) is checked instead.
    CheckResult checkProgramOf(const proc::Pidfd& process, std::string_view requirement, int ownProgram = -1);

    // How many files were hashed (tests of the cache).
    std::size_t hashedFiles() const;

private:
    using FileKey = std::tuple<dev_t, ino_t, off_t, long, long>;
    static std::variant<FileKey, SignatureProblem> keyOf(int fd);
    std::optional<SignatureCheck> known(const FileKey& key) const;
    SignatureCheck hash(int fd, const FileKey& key);
    CheckResult checkRunning(const proc::Pidfd& process, std::string_view requirement, int ownProgram, bool injectedCode,
                             const HashGate& mayHash);

    PublicKey key_;
    mutable std::mutex lock_;
    std::map<FileKey, SignatureCheck> verdicts_;
    std::size_t hashed_ = 0;
};

// The requirement the signature of the program open at `fd` states, when it carries one that
// holds under the trusted key; none when unsigned.
std::optional<std::string> designatedRequirement(int fd);
// The same for the running program (/proc/self/exe).
std::optional<std::string> designatedRequirementOfSelf();

// The key this build trusts ("anchor apple generic").
const PublicKey& trustedPublicKey();

}  // namespace calvane::codesign

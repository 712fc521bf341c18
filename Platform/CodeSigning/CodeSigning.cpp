/*
 * Decides whether an open file or a running process carries a signature with a required identifier
 * and team. A requirement text is parsed into two names, and a verdict on the file comes from the
 * cache or from hashing; the two are then compared. The cache is keyed by file metadata and shared
 * between threads under one lock, which is not held while a file is hashed. Process checks add the
 * size limit, the search for injected code and a final look at whether the process still lives.
 */
#include "Platform/CodeSigning/CodeSigning.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Pidfd.hpp"

namespace calvane::codesign {

namespace {

constexpr std::string_view identifierPrefix = "identifier \"";
// Starts with the quote that closes the identifier and ends with the one that opens the team, so
// the fixed text and the two names join without gaps.
constexpr std::string_view anchorAndTeam = "\" and anchor apple generic and certificate leaf[subject.OU] = \"";

// Verdicts kept at most; the table starts afresh when full.
constexpr std::size_t verdictLimit = 256;

// A verdict holds either a problem or a signer. Both a problem and a signer with other names
// become a refusal with a reason for the log.
CheckResult judge(const SignatureCheck& verdict, const Requirement& requirement) {
    if (const auto* problem = std::get_if<SignatureProblem>(&verdict)) return {false, std::string(describe(*problem)), {}};
    const auto& signer = std::get<SigningIdentity>(verdict);
    if (!requirement.isSatisfiedBy(signer))
        return {false, "signed as \"" + signer.identifier + "\" of team \"" + signer.team + "\", not as required", {}};
    return {true, {}, {}};
}

}  // namespace

std::optional<Requirement> Requirement::parse(std::string_view text) {
    if (!text.starts_with(identifierPrefix)) return std::nullopt;
    text.remove_prefix(identifierPrefix.size());
    const auto identifierEnd = text.find('"');
    if (identifierEnd == std::string_view::npos) return std::nullopt;
    SigningIdentity identity{std::string(text.substr(0, identifierEnd)), {}};
    // Only the name is removed. The closing quote stays, because the next constant begins with it.
    text.remove_prefix(identifierEnd);
    if (!text.starts_with(anchorAndTeam)) return std::nullopt;
    text.remove_prefix(anchorAndTeam.size());
    // At least one character and the closing quote must remain. Without the length test a lone
    // quote would count as an empty team.
    if (text.size() < 2 || text.back() != '"') return std::nullopt;
    identity.team = std::string(text.substr(0, text.size() - 1));
    if (!isValidName(identity.identifier) || !isValidName(identity.team)) return std::nullopt;
    return Requirement(std::move(identity));
}

// The inverse of parse, built from the same two constants, so a change to the form has to keep
// both in step.
std::string Requirement::text() const {
    std::string text(identifierPrefix);
    text += identity_.identifier;
    text += anchorAndTeam;
    text += identity_.team;
    text += '"';
    return text;
}

Verifier& Verifier::trusted() {
    // Created on first use and shared by the whole process, so all callers profit from one cache.
    static Verifier verifier(trustedPublicKey());
    return verifier;
}

// Builds the cache key from metadata alone, without reading the content. Changing a file's content
// updates its change time, so the file then gets a new key and is hashed again.
std::variant<Verifier::FileKey, SignatureProblem> Verifier::keyOf(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return SignatureProblem::unreadable;
    if (!S_ISREG(status.st_mode)) return SignatureProblem::notRegularFile;
    return FileKey{status.st_dev, status.st_ino, status.st_size, long(status.st_ctim.tv_sec), status.st_ctim.tv_nsec};
}

std::optional<SignatureCheck> Verifier::known(const FileKey& key) const {
    std::lock_guard guard(lock_);
    // Returned as a copy, because another thread may clear the table once the lock is released.
    if (auto found = verdicts_.find(key); found != verdicts_.end()) return found->second;
    return std::nullopt;
}

SignatureCheck Verifier::hash(int fd, const FileKey& key) {
    // Hashed outside the lock: other checks need not wait for a large file.
    SignatureCheck verdict = checkSignature(fd, key_);
    std::lock_guard guard(lock_);
    // Two threads that miss on the same file at once both hash it; each is counted, and the later
    // verdict replaces the earlier.
    ++hashed_;
    if (verdicts_.size() >= verdictLimit) verdicts_.clear();
    verdicts_.insert_or_assign(key, verdict);
    return verdict;
}

// The dereference relies on the empty gate: the other overload returns nothing only when a gate
// refuses.
SignatureCheck Verifier::check(int fd) { return *check(fd, {}); }

std::optional<SignatureCheck> Verifier::check(int fd, const HashGate& mayHash) {
    const auto key = keyOf(fd);
    // A file that cannot be examined has no key, so this outcome is not cached and the next call
    // tries again.
    if (const auto* problem = std::get_if<SignatureProblem>(&key)) return *problem;
    if (auto verdict = known(std::get<FileKey>(key))) return *verdict;
    // Element 2 of the key is the file size.
    if (mayHash && !mayHash(std::get<2>(std::get<FileKey>(key)))) return std::nullopt;
    return hash(fd, std::get<FileKey>(key));
}

std::size_t Verifier::hashedFiles() const {
    std::lock_guard guard(lock_);
    return hashed_;
}

CheckResult Verifier::checkDescriptor(int fd, std::string_view requirementText) {
    const auto requirement = Requirement::parse(requirementText);
    if (!requirement) return {false, "the requirement is not one this system understands", {}};
    return judge(check(fd), *requirement);
}

CheckResult Verifier::checkProcess(const proc::Pidfd& process, std::string_view requirement, const HashGate& mayHash) {
    // This process itself (an in-process peer) is not asked about injected code: code injected
    // into it would run this check as well.
    return checkRunning(process, requirement, -1, process.pid() != ::getpid(), mayHash);
}

CheckResult Verifier::checkProgramOf(const proc::Pidfd& process, std::string_view requirement, int ownProgram) {
    return checkRunning(process, requirement, ownProgram, false, {});
}

CheckResult Verifier::checkRunning(const proc::Pidfd& process, std::string_view requirementText, int ownProgram,
                                   bool injectedCode, const HashGate& mayHash) {
    const auto requirement = Requirement::parse(requirementText);
    if (!requirement) return {false, "the requirement is not one this system understands", {}};
    const std::string pid = std::to_string(process.pid());
    // Opening this link reaches the file the process is running, even when its path has since been
    // deleted or replaced.
    const Fd executable(::open(("/proc/" + pid + "/exe").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    int program = executable.get();
    if (!executable) {
        // Only a refused permission allows the fallback. Any other error, such as a process that
        // is gone, fails even if the caller supplied a program.
        if ((errno != EACCES && errno != EPERM) || ownProgram < 0)
            return {false, "cannot open the program of process " + pid + ": " + std::strerror(errno), {}};
        // This descriptor still belongs to the caller; only the one opened above is closed on
        // return.
        program = ownProgram;
    }
    const auto key = keyOf(program);
    if (const auto* problem = std::get_if<SignatureProblem>(&key)) return {false, std::string(describe(*problem)), {}};
    const off_t size = std::get<2>(std::get<FileKey>(key));
    // A program of exactly 256 MiB still passes.
    if (size > maximumPeerProgramSize) return {false, "the program of process " + pid + " is too large to check", {}};
    // Cheapest first: a program already known to fail is refused before anything more of the
    // process is read, and hashing, the dearest, comes last.
    auto verdict = known(std::get<FileKey>(key));
    // Only a failure returns here. A known good verdict must still go through the injection check
    // below.
    if (verdict)
        if (auto failed = judge(*verdict, *requirement); !failed) return failed;
    if (injectedCode)
        if (auto risk = codeInjectionRisk(process.pid())) return {false, "process " + pid + " may run injected code: " + *risk, {}};
    if (!verdict) {
        // The last field marks the result as deferred, so a caller can tell this refusal from a
        // verdict on the program.
        if (mayHash && !mayHash(size)) return {false, "its user has had too many programs checked lately", {}, true};
        verdict = hash(program, std::get<FileKey>(key));
    }
    CheckResult result = judge(*verdict, *requirement);
    // The pidfd names the process that was there when it was taken; while it is still alive
    // the pid was not reused, so the program opened above is that process's.
    const auto image = imageOf(process, program);
    if (!image) return {false, "the process exited during the check", {}};
    // The image is handed out only on success, so a refused process leaves nothing to compare
    // later messages with.
    if (result) result.image = image;
    return result;
}

// Turns the signer of a valid signature into the requirement that exactly this signer meets, in
// the form parse reads back.
std::optional<std::string> designatedRequirement(int fd) {
    const SignatureCheck verdict = Verifier::trusted().check(fd);
    if (const auto* signer = std::get_if<SigningIdentity>(&verdict)) return Requirement(*signer).text();
    return std::nullopt;
}

std::optional<std::string> designatedRequirementOfSelf() {
    const Fd executable(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!executable) return std::nullopt;
    return designatedRequirement(executable.get());
}

}  // namespace calvane::codesign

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
constexpr std::string_view anchorAndTeam = "\" and anchor apple generic and certificate leaf[subject.OU] = \"";

// Verdicts kept at most; the table starts afresh when full.
constexpr std::size_t verdictLimit = 256;

}  // namespace

std::optional<Requirement> Requirement::parse(std::string_view text) {
    if (!text.starts_with(identifierPrefix)) return std::nullopt;
    text.remove_prefix(identifierPrefix.size());
    const auto identifierEnd = text.find('"');
    if (identifierEnd == std::string_view::npos) return std::nullopt;
    SigningIdentity identity{std::string(text.substr(0, identifierEnd)), {}};
    text.remove_prefix(identifierEnd);
    if (!text.starts_with(anchorAndTeam)) return std::nullopt;
    text.remove_prefix(anchorAndTeam.size());
    if (text.size() < 2 || text.back() != '"') return std::nullopt;
    identity.team = std::string(text.substr(0, text.size() - 1));
    if (!isValidName(identity.identifier) || !isValidName(identity.team)) return std::nullopt;
    return Requirement(std::move(identity));
}

std::string Requirement::text() const {
    std::string text(identifierPrefix);
    text += identity_.identifier;
    text += anchorAndTeam;
    text += identity_.team;
    text += '"';
    return text;
}

Verifier& Verifier::trusted() {
    static Verifier verifier(trustedPublicKey());
    return verifier;
}

SignatureCheck Verifier::check(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return SignatureProblem::unreadable;
    if (!S_ISREG(status.st_mode)) return SignatureProblem::notRegularFile;
    const FileKey key{status.st_dev, status.st_ino, status.st_size, long(status.st_ctim.tv_sec), status.st_ctim.tv_nsec};
    {
        std::lock_guard guard(lock_);
        if (auto found = verdicts_.find(key); found != verdicts_.end()) return found->second;
    }
    // Hashed outside the lock: other checks need not wait for a large file.
    SignatureCheck verdict = checkSignature(fd, key_);
    std::lock_guard guard(lock_);
    ++hashed_;
    if (verdicts_.size() >= verdictLimit) verdicts_.clear();
    verdicts_.insert_or_assign(key, verdict);
    return verdict;
}

std::size_t Verifier::hashedFiles() const {
    std::lock_guard guard(lock_);
    return hashed_;
}

CheckResult Verifier::checkDescriptor(int fd, std::string_view requirementText) {
    const auto requirement = Requirement::parse(requirementText);
    if (!requirement) return {false, "the requirement is not one this system understands", {}};
    const SignatureCheck verdict = check(fd);
    if (auto* problem = std::get_if<SignatureProblem>(&verdict)) return {false, std::string(describe(*problem)), {}};
    const auto& signer = std::get<SigningIdentity>(verdict);
    if (!requirement->isSatisfiedBy(signer))
        return {false, "signed as \"" + signer.identifier + "\" of team \"" + signer.team + "\", not as required", {}};
    return {true, {}, {}};
}

CheckResult Verifier::checkProcess(const proc::Pidfd& process, std::string_view requirement) {
    // This process itself (an in-process peer) is not asked: code injected into it would run
    // this check as well.
    if (process.pid() != ::getpid())
        if (auto risk = codeInjectionRisk(process.pid()))
            return {false, "process " + std::to_string(process.pid()) + " may run injected code: " + *risk, {}};
    return checkProgramOf(process, requirement);
}

CheckResult Verifier::checkProgramOf(const proc::Pidfd& process, std::string_view requirement, int ownProgram) {
    const std::string pid = std::to_string(process.pid());
    const Fd executable(::open(("/proc/" + pid + "/exe").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    int program = executable.get();
    if (!executable) {
        if ((errno != EACCES && errno != EPERM) || ownProgram < 0)
            return {false, "cannot open the program of process " + pid + ": " + std::strerror(errno), {}};
        program = ownProgram;
    }
    struct stat file {};
    if (::fstat(program, &file) == 0 && file.st_size > maximumPeerProgramSize)
        return {false, "the program of process " + pid + " is too large to check", {}};
    CheckResult result = checkDescriptor(program, requirement);
    // The pidfd names the process that was there when it was taken; while it is still alive
    // the pid was not reused, so the program opened above is that process's.
    const auto image = imageOf(process, program);
    if (!image) return {false, "the process exited during the check", {}};
    if (result) result.image = image;
    return result;
}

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

// What the launcher asks of code signing: the identity a program's signature carries, read
// from an open descriptor, so that the file checked is the file run.
#pragma once

#include <string>
#include <variant>

namespace calvane::launcher {

struct SignedIdentity {
    std::string identifier;
    std::string team;
    bool operator==(const SignedIdentity&) const = default;
};

class SignatureReader {
public:
    virtual ~SignatureReader() = default;
    // The identity of the program in `fd` when it carries a valid signature from a trusted
    // key; otherwise why not.
    virtual std::variant<SignedIdentity, std::string> identityOf(int fd) const = 0;
};

// Why `identity` does not meet the daemon requirement (identifier = `label`, team = `team`),
// or empty when it does. Both compared for exact equality.
std::string daemonIdentityProblem(const SignedIdentity& identity, const std::string& label, const std::string& team);

}  // namespace calvane::launcher

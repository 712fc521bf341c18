// The signature a program carries at its end: a block naming its identifier and team with an
// Ed25519 signature over the SHA-512 digest of the executable's bytes and of those two names,
// followed by a fixed trailer that gives the block's length. The loader ignores bytes past the
// program's segments, so a signed program still runs as it is.
//
// Layout after the executable's own bytes (numbers big-endian):
//   block:   u8 version (1), u8 identifier length, identifier, u8 team length, team,
//            64 bytes of signature
//   trailer: the 8 bytes "CALVSIG1", u32 block length
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace calvane::codesign {

struct SigningIdentity {
    std::string identifier;
    std::string team;
    friend bool operator==(const SigningIdentity&, const SigningIdentity&) = default;
};

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Digest = std::array<std::uint8_t, 64>;

// Files larger than this are never hashed.
inline constexpr std::uint64_t maximumSignedFileSize = 512ull * 1024 * 1024;

// An identifier or team a signature may carry: 1 to 255 printable ASCII characters other than
// blanks, double quotes and backslashes, so it can stand in a requirement's quotes as it is.
bool isValidName(std::string_view name);

// Why a file's signature could not be accepted.
enum class SignatureProblem { unreadable, notRegularFile, tooLarge, notSigned, malformed, badSignature };
std::string_view describe(SignatureProblem problem);

// A signature that holds, or why not.
using SignatureCheck = std::variant<SigningIdentity, SignatureProblem>;

// Checks the signature of the regular file open at `fd` (read with pread, the offset is left
// alone) against `key`. A file without a trailer is turned away before any hashing.
SignatureCheck checkSignature(int fd, const PublicKey& key);

// A private Ed25519 key read from a PEM file.
class SigningKey {
public:
    // The key in the PEM file at `path`; the error's text when it cannot be read, is not an
    // Ed25519 key, or the file is not a regular file or can be read or written by group or others.
    static std::variant<SigningKey, std::string> load(const std::string& path);
    // Writes a new key to `path` (mode 0600) unless a file is already there. Empty on success.
    static std::string generate(const std::string& path);
    // A new key held in memory only (tests).
    static SigningKey generateInMemory();

    PublicKey publicKey() const;
    Signature sign(const Digest& digest) const;

private:
    struct Holder;
    explicit SigningKey(std::shared_ptr<Holder> holder) : holder_(std::move(holder)) {}
    std::shared_ptr<Holder> holder_;
};

// Signs the file at `path` in place for `identity`, replacing a signature it already carries.
// Empty on success, otherwise what went wrong.
std::string signFile(const std::string& path, const SigningKey& key, const SigningIdentity& identity);

}  // namespace calvane::codesign

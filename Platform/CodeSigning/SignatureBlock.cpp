/*
 * Finds, checks and writes the signature block that sits behind a program's own bytes. Checking
 * works backwards from the trailer: locate() finds the block and with it the end of the code,
 * digestOf() hashes code and names, and verify() tests the Ed25519 signature over that digest.
 * Signing shares the first two steps, then cuts the file back to its code and appends a fresh
 * block, so both directions must keep to the same digest input and byte layout. Programs are read
 * and written at explicit offsets, so the descriptor's own position plays no part.
 */
#include "Platform/CodeSigning/SignatureBlock.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::codesign {

namespace {

constexpr std::string_view trailerMagic = "CALVSIG1";
constexpr std::size_t trailerSize = 12;
constexpr std::uint8_t blockVersion = 1;
// One-character names give 69 bytes and 255-character names give 577. locate() rejects lengths
// outside this range before reading, and the upper bound sizes its stack buffer.
constexpr std::size_t smallestBlock = 1 + 1 + 1 + 1 + 1 + 64;
constexpr std::size_t largestBlock = 1 + 1 + 255 + 1 + 255 + 64;
// Bound into every digest, so a signature made for anything else never fits.
constexpr std::string_view digestDomain{"calvane code signature v1\0", 26};

struct Located {
    SigningIdentity identity;
    Signature signature{};
    // Offset at which the block starts, and so also the number of leading bytes the digest covers.
    // Signing again truncates the file here.
    std::uint64_t codeLength = 0;
};

// Runs `transfer(done)` (a pread or pwrite of the rest at offset + done) until all `size` bytes moved.
template <class Transfer>
bool whole(std::size_t size, Transfer transfer) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR) continue;
        // A transfer of zero bytes, such as a read at the end of the file, counts as failure;
        // retrying it could loop forever.
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool readExactly(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return whole(size, [&](std::size_t done) {
        return ::pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
    });
}

bool writeExactly(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
    return whole(size, [&](std::size_t done) {
        return ::pwrite(fd, static_cast<const char*>(buffer) + done, size - done, off_t(offset + done));
    });
}

// The block at the end of a file of `fileSize` bytes.
std::variant<Located, SignatureProblem> locate(int fd, std::uint64_t fileSize) {
    // Also keeps fileSize - trailerSize from wrapping around in the unsigned arithmetic below.
    if (fileSize < trailerSize) return SignatureProblem::notSigned;
    unsigned char trailer[trailerSize];
    if (!readExactly(fd, trailer, trailerSize, fileSize - trailerSize)) return SignatureProblem::unreadable;
    if (std::memcmp(trailer, trailerMagic.data(), trailerMagic.size()) != 0) return SignatureProblem::notSigned;
    // The casts come before the shifts because a plain unsigned char would be promoted to a signed
    // int, which a top byte of 0x80 or more would overflow.
    const std::uint32_t blockLength = (std::uint32_t(trailer[8]) << 24) | (std::uint32_t(trailer[9]) << 16) |
                                      (std::uint32_t(trailer[10]) << 8) | trailer[11];
    // The length comes from the file itself, so it is bounded before it is used: by the buffer
    // `block`, and by the bytes that really precede the trailer.
    if (blockLength < smallestBlock || blockLength > largestBlock || blockLength > fileSize - trailerSize)
        return SignatureProblem::malformed;
    unsigned char block[largestBlock];
    const std::uint64_t blockStart = fileSize - trailerSize - blockLength;
    if (!readExactly(fd, block, blockLength, blockStart)) return SignatureProblem::unreadable;

    Located found;
    found.codeLength = blockStart;
    std::size_t at = 0;
    if (block[at++] != blockVersion) return SignatureProblem::malformed;
    // Reads one length-prefixed name at `at` and moves past it. The extra byte demanded after the
    // name means that reading the team's length stays inside the block once the identifier has
    // been accepted.
    auto name = [&](std::string& out) {
        const std::size_t length = block[at++];
        if (at + length + 1 > blockLength) return false;  // room for what follows it
        out.assign(reinterpret_cast<const char*>(block + at), length);
        at += length;
        return isValidName(out);
    };
    // The order matters: both calls advance the same `at`, and the team's length is found only
    // after the identifier has been consumed.
    if (!name(found.identity.identifier) || !name(found.identity.team)) return SignatureProblem::malformed;
    // Exactly the signature must remain, so a block with spare bytes between the team and the
    // signature is refused.
    if (at + found.signature.size() != blockLength) return SignatureProblem::malformed;
    std::memcpy(found.signature.data(), block + at, found.signature.size());
    return found;
}

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Hashes, in this order: the domain string, the code length, the code, then each name behind its
// length byte. A change to this sequence invalidates every existing signature. Yields nullopt when
// a read or a hashing step fails.
std::optional<Digest> digestOf(int fd, std::uint64_t codeLength, const SigningIdentity& identity) {
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1) return std::nullopt;
    auto update = [&](const void* data, std::size_t size) { return EVP_DigestUpdate(context.get(), data, size) == 1; };
    unsigned char length[8];
    // Most significant byte first, whatever the machine's own order: a length of 100000 (0x0186A0)
    // becomes five zero bytes, then 01 86 A0.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(codeLength >> (56 - 8 * i));
    if (!update(digestDomain.data(), digestDomain.size()) || !update(length, sizeof length)) return std::nullopt;

    std::vector<char> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < codeLength;) {
        // The last chunk is cut to what is left, so block and trailer stay out of the hash:
        // 2,500,000 bytes of code are read as 1,048,576, 1,048,576 and 402,848.
        const std::size_t chunk = std::size_t(std::min<std::uint64_t>(buffer.size(), codeLength - offset));
        if (!readExactly(fd, buffer.data(), chunk, offset) || !update(buffer.data(), chunk)) return std::nullopt;
        offset += chunk;
    }
    // The length byte keeps the names apart: without it, "ab" with "c" and "a" with "bc" would
    // hash alike. It cannot overflow, since both callers pass names of at most 255 characters.
    for (const std::string* name : {&identity.identifier, &identity.team}) {
        const unsigned char size = static_cast<unsigned char>(name->size());
        if (!update(&size, 1) || !update(name->data(), name->size())) return std::nullopt;
    }
    Digest digest{};
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &written) != 1 || written != digest.size()) return std::nullopt;
    return digest;
}

bool verify(const PublicKey& key, const Digest& digest, const Signature& signature) {
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdContext context(EVP_MD_CTX_new());
    if (!pkey || !context) return false;
    // The digest type is null because Ed25519 does its own hashing; the 64-byte digest is simply
    // the message it signs. sign() has to set up its context the same way.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

}  // namespace

bool isValidName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // under the first test, otherwise under the second. A NUL inside the name fails the first test
    // too.
    for (const char c : name)
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    return true;
}

std::string_view describe(SignatureProblem problem) {
    switch (problem) {
    case SignatureProblem::unreadable: return "the file cannot be read";
    case SignatureProblem::notRegularFile: return "not a regular file";
    case SignatureProblem::tooLarge: return "the file is too large to check";
    case SignatureProblem::notSigned: return "not signed";
    case SignatureProblem::malformed: return "the signature block is damaged";
    case SignatureProblem::badSignature: return "the signature does not match the file or the trusted key";
    }
    return "unknown";
}

SignatureCheck checkSignature(int fd, const PublicKey& key) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return SignatureProblem::unreadable;
    // Type and size are settled from the status before any content is read, so a directory or an
    // oversized file costs no hashing.
    if (!S_ISREG(status.st_mode)) return SignatureProblem::notRegularFile;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > maximumSignedFileSize) return SignatureProblem::tooLarge;
    auto located = locate(fd, size);
    if (auto* problem = std::get_if<SignatureProblem>(&located)) return *problem;
    auto& found = std::get<Located>(located);
    const auto digest = digestOf(fd, found.codeLength, found.identity);
    if (!digest) return SignatureProblem::unreadable;
    if (!verify(key, *digest, found.signature)) return SignatureProblem::badSignature;
    return std::move(found.identity);
}

// Defined here so that the header needs no OpenSSL types. Copies of a SigningKey share one Holder,
// and the key is freed with the last of them.
struct SigningKey::Holder {
    Pkey key;
};

std::variant<SigningKey, std::string> SigningKey::load(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return "cannot open the signing key " + path + ": " + std::strerror(errno);
    struct stat status {};
    std::string problem;
    // Looks at the opened descriptor, not at the path again, so the file whose mode is checked is
    // the file that is read.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        problem = "the signing key " + path + " is not a regular file";
    else if (status.st_mode & (S_IRWXG | S_IRWXO))
        problem = "the signing key " + path + " can be read or written by others; allow its owner only (chmod 600)";
    FILE* file = problem.empty() ? ::fdopen(fd.get(), "r") : nullptr;
    if (!file) return problem.empty() ? "cannot read the signing key " + path : problem;
    // Ownership moves only once fdopen has succeeded; until then `fd` still closes the descriptor
    // on an early return.
    fd.release();  // the stream closes it
    Pkey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return "the signing key " + path + " is not an Ed25519 private key in PEM form";
    return SigningKey(std::make_shared<Holder>(Holder{std::move(key)}));
}

SigningKey SigningKey::generateInMemory() {
    return SigningKey(std::make_shared<Holder>(Holder{Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))}));
}

std::string SigningKey::generate(const std::string& path) {
    // O_EXCL makes the test for an existing file and the creation one step, so a key already there
    // cannot be overwritten.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        if (errno == EEXIST) return {};
        return "cannot create the signing key " + path + ": " + std::strerror(errno);
    }
    ::fchmod(fd.get(), 0600);
    const SigningKey key = generateInMemory();
    FILE* file = ::fdopen(fd.get(), "w");
    if (file) fd.release();  // the stream closes it
    // The key is written without encryption, so the file's mode is what protects it.
    const bool written = file && key.holder_->key &&
                         PEM_write_PrivateKey(file, key.holder_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose flushes the buffered text, so a full disk may show up only here; its result counts as
    // much as the write's.
    const bool closed = file ? std::fclose(file) == 0 : fd.close() == 0;
    if (written && closed) return {};
    ::unlink(path.c_str());
    return "cannot write the signing key " + path;
}

PublicKey SigningKey::publicKey() const {
    PublicKey out{};
    std::size_t size = out.size();
    // All zeros stand for failure.
    if (EVP_PKEY_get_raw_public_key(holder_->key.get(), out.data(), &size) != 1) out.fill(0);
    return out;
}

Signature SigningKey::sign(const Digest& digest) const {
    Signature out{};
    MdContext context(EVP_MD_CTX_new());
    std::size_t size = out.size();
    // Failure is reported as an all-zero signature, which signFile() tests for before it touches
    // the file.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, holder_->key.get()) != 1 ||
        EVP_DigestSign(context.get(), out.data(), &size, digest.data(), digest.size()) != 1)
        out.fill(0);
    return out;
}

std::string signFile(const std::string& path, const SigningKey& key, const SigningIdentity& identity) {
    // Both names are checked before the file is opened, so a refused name leaves it unchanged.
    if (!isValidName(identity.identifier))
        return "the identifier must be 1 to 255 printable characters without blanks, quotes or backslashes";
    if (!isValidName(identity.team))
        return "the team must be 1 to 255 printable characters without blanks, quotes or backslashes";
    Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return "cannot open " + path + ": " + std::strerror(errno);
    const int fd = file.get();
    struct stat status {};
    std::string error;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) error = path + " is not a regular file";
    std::uint64_t codeLength = std::uint64_t(status.st_size);
    if (error.empty()) {
        auto located = locate(fd, codeLength);
        // Only a file that is unsigned or carries a well-formed block goes on. A damaged block
        // stops the signing, as it leaves unclear where the code ends.
        if (auto* found = std::get_if<Located>(&located))
            codeLength = found->codeLength;  // signed before: sign the code again
        else if (std::get<SignatureProblem>(located) != SignatureProblem::notSigned)
            error = path + ": " + std::string(describe(std::get<SignatureProblem>(located)));
    }
    // Reckons with the largest possible block, 577 + 12 bytes, so the signed file stays within the
    // size checkSignature() accepts.
    if (error.empty() && codeLength + largestBlock + trailerSize > maximumSignedFileSize) error = path + " is too large to sign";
    std::optional<Digest> digest;
    if (error.empty() && !(digest = digestOf(fd, codeLength, identity))) error = "cannot read " + path;
    if (error.empty()) {
        const Signature signature = key.sign(*digest);
        if (signature == Signature{}) return "cannot sign " + path + " with the key";
        std::string tail;
        tail.push_back(char(blockVersion));
        for (const std::string* name : {&identity.identifier, &identity.team}) {
            tail.push_back(char(name->size()));
            tail += *name;
        }
        tail.append(reinterpret_cast<const char*>(signature.data()), signature.size());
        // Taken before the magic is appended, because the trailer's length counts the block alone:
        // names of 19 and 10 characters give 1 + 1 + 19 + 1 + 10 + 64 = 96.
        const auto blockLength = static_cast<std::uint32_t>(tail.size());
        tail += trailerMagic;
        for (int shift : {24, 16, 8, 0}) tail.push_back(char((blockLength >> shift) & 0xff));
        // Truncating first removes the old block. If a shorter one were merely written over it,
        // the old trailer would remain at the end of the file and be found instead.
        if (::ftruncate(fd, off_t(codeLength)) != 0 || !writeExactly(fd, tail.data(), tail.size(), codeLength))
            error = "cannot write the signature to " + path;
    }
    // The close always runs, and its failure is reported only if nothing went wrong earlier.
    if (file.close() != 0 && error.empty()) error = "cannot write the signature to " + path;
    return error;
}

}  // namespace calvane::codesign

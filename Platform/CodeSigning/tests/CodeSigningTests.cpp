/*
 * Tests the path from a signed file to a verdict: parsing requirement texts, signing and damaging
 * files on disk, caching verdicts, loading keys, and checking running processes. The file tests
 * share a fixture that writes reproducible code bytes and signs them with a key made for that
 * test, then hand a descriptor to a Verifier. Tests that count hashed files keep one Verifier
 * throughout, while the others take fresh ones so that no earlier verdict can answer. The last
 * three tests use no fixture and depend on the test program itself being signed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::codesign {
namespace {

// The two identities share a team and differ only in the identifier, so a test that confuses them
// fails on the identifier alone.
const SigningIdentity app{std::string(FanControlIdentity::appIdentifier), std::string(FanControlIdentity::teamID)};
const SigningIdentity helper{std::string(FanControlIdentity::label), std::string(FanControlIdentity::teamID)};

// A file that cannot be opened reads as an empty string rather than as an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes have reached the
    // file before a test opens it again. Truncating keeps the inode and drops any signature the
    // old content had.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

Fd openForReading(const std::string& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// GoogleTest builds a new fixture for each test, so neither the folder object nor the key carries
// over from one test to the next.
class CodeSigningFile : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    SigningKey key = SigningKey::generateInMemory();
    // Must stay below `folder`: members are initialized in the order they are declared, and this
    // one reads the folder's path.
    std::string path = (folder.path() / "program").string();

    // A file of pseudo-random "code", signed as `identity` with `key`.
    std::string makeSigned(const SigningIdentity& identity, std::size_t size = 100000) {
        // The fixed seed gives the same code in every run, and two calls with equal sizes differ
        // only in what signing appends.
        std::mt19937 random(7);
        std::string code(size, '\0');
        for (char& c : code) c = char(random());
        writeAll(path, code);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return the bytes.
        EXPECT_EQ(signFile(path, key, identity), "");
        return readAll(path);
    }

    // Signs the program as the app and has `verifier` check it once.
    void signAndCheck(Verifier& verifier) {
        // Takes the caller's verifier by reference, so the verdict and the count of hashed files
        // stay with it for the rest of the test.
        makeSigned(app);
        const Fd file = openForReading(path);
        ASSERT_TRUE(verifier.checkDescriptor(file.get(), FanControlIdentity::appRequirement()));
    }

    CheckResult checkAgainst(const std::string& requirement, const PublicKey& trusted) {
        // A new verifier for each call, so the answer comes from the file as it is now and not
        // from a remembered verdict.
        Verifier verifier(trusted);
        const Fd file = openForReading(path);
        return verifier.checkDescriptor(file.get(), requirement);
    }
};

TEST(CodeSigningRequirement, ReadsExactlyTheFormTheFanControlIdentityWrites) {
    // Parsing a text and printing it again must give back the same characters, for both the app's
    // and the helper's requirement.
    for (const std::string& text : {FanControlIdentity::appRequirement(), FanControlIdentity::helperRequirement()}) {
        const auto requirement = Requirement::parse(text);
        ASSERT_TRUE(requirement) << text;
        EXPECT_EQ(requirement->text(), text);
        EXPECT_EQ(requirement->identity().team, FanControlIdentity::teamID);
    }
    EXPECT_EQ(Requirement::parse(FanControlIdentity::helperRequirement())->identity().identifier, FanControlIdentity::label);
}

TEST(CodeSigningRequirement, AnyOtherTextMatchesNothing) {
    // Some of the cases below are made from this valid text by one small change, such as a blank
    // at either end or a missing last quote, so that the change alone explains the refusal.
    const std::string good = FanControlIdentity::appRequirement();
    const std::vector<std::string> others = {
        "",
        "anchor apple generic",
        "identifier \"app.calvane.Calvane\"",
        "identifier \"app.calvane.Calvane\" and anchor apple generic",
        good + " ",
        " " + good,
        good + " or identifier \"x\"",
        "identifier \"app.calvane.Calvane\" or anchor apple generic and certificate leaf[subject.OU] = \"QK3T8R5VXN\"",
        "identifier \"app.calvane.Calvane\" and anchor apple  generic and certificate leaf[subject.OU] = \"QK3T8R5VXN\"",
        "identifier \"\" and anchor apple generic and certificate leaf[subject.OU] = \"QK3T8R5VXN\"",
        "identifier \"app.calvane.Calvane\" and anchor apple generic and certificate leaf[subject.OU] = \"\"",
        "identifier \"app\"calvane\" and anchor apple generic and certificate leaf[subject.OU] = \"QK3T8R5VXN\"",
        std::string("identifier \"app\0x\" and anchor apple generic and certificate leaf[subject.OU] = \"QK3T8R5VXN\"", 83),
        "identifier app.calvane.Calvane and anchor apple generic and certificate leaf[subject.OU] = QK3T8R5VXN",
        // Another word of the prefix's length, and texts without a closing quote.
        "identifiex \"app.calvane.Calvane\" and anchor apple generic and certificate leaf[subject.OU] = \"QK3T8R5VXN\"",
        good.substr(0, good.size() - 1),
        good.substr(0, good.size() - 1) + "X",
        "identifier \"app.calvane.Calvane",
    };
    for (const auto& text : others) EXPECT_FALSE(Requirement::parse(text)) << text;
}

TEST_F(CodeSigningFile, AGoodSignatureMeetsItsOwnRequirementOnly) {
    // The file is signed once for each identity and checked against both requirements, so each
    // signature is seen to pass one and fail the other.
    makeSigned(helper);
    EXPECT_TRUE(checkAgainst(FanControlIdentity::helperRequirement(), key.publicKey()));
    // The app's identifier is a prefix of the helper's: compared exactly, both ways.
    EXPECT_FALSE(checkAgainst(FanControlIdentity::appRequirement(), key.publicKey()));
    // Writes the code afresh before signing, so nothing of the helper's signature is left.
    makeSigned(app);
    EXPECT_TRUE(checkAgainst(FanControlIdentity::appRequirement(), key.publicKey()));
    EXPECT_FALSE(checkAgainst(FanControlIdentity::helperRequirement(), key.publicKey()));
    // The identifier is right and the text is well formed, so only the team can cause this
    // refusal.
    EXPECT_FALSE(checkAgainst(Requirement({app.identifier, "AAAAAAAAAA"}).text(), key.publicKey()));
    // A requirement that does not parse is refused even though the file's signature is good.
    EXPECT_FALSE(checkAgainst("anchor apple generic", key.publicKey()));
}

TEST_F(CodeSigningFile, AnOtherTeamOrAnOtherKeyFails) {
    // The signature itself holds under the trusted key; the check has to fail on the team, and the
    // reason has to name the team that was found.
    makeSigned({app.identifier, "ZZ99ZZ99ZZ"});
    const auto other = checkAgainst(FanControlIdentity::appRequirement(), key.publicKey());
    EXPECT_FALSE(other);
    EXPECT_NE(other.reason.find("ZZ99ZZ99ZZ"), std::string::npos) << other.reason;
    makeSigned(app);
    // Now the identity is right but the trusted key is a newly generated one, so the failure must
    // be reported as a bad signature and not as a mismatch of names.
    const auto foreign = checkAgainst(FanControlIdentity::appRequirement(), SigningKey::generateInMemory().publicKey());
    EXPECT_FALSE(foreign);
    EXPECT_EQ(foreign.reason, describe(SignatureProblem::badSignature));
}

// Each case spoils one part of a good file and names the problem expected. Damage that breaks the
// layout is malformed, damage to the trailer's magic or position makes the file count as unsigned,
// and damage that still parses has to be caught by the signature.
TEST_F(CodeSigningFile, EveryDamageToCodeBlockOrTrailerFails) {
    const std::string good = makeSigned(app);
    const std::size_t codeSize = 100000;
    const std::size_t blockStart = codeSize;
    // 12 is the trailer's size: 8 bytes of magic and 4 of length. The byte just before it is the
    // signature's last.
    const std::size_t trailerStart = good.size() - 12;
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        SignatureProblem expected;
    };
    // The inner lambda copies `at` because it outlives this call. It also takes the string by
    // value, so each case starts from the undamaged bytes.
    auto flip = [](std::size_t at) {
        return [at](std::string s) {
            s[at] = char(s[at] ^ 0x01);
            return s;
        };
    };
    // The offsets follow the block's layout: version at +0, identifier length at +1, identifier
    // from +2, then the team's length and the team. A flipped low bit in a name's first letter
    // leaves a valid name, so only the digest can reveal it.
    const std::vector<Case> cases = {
        {"first code byte", flip(0), SignatureProblem::badSignature},
        {"last code byte", flip(codeSize - 1), SignatureProblem::badSignature},
        {"block version", flip(blockStart), SignatureProblem::malformed},
        {"identifier byte", flip(blockStart + 2), SignatureProblem::badSignature},
        {"team byte", flip(blockStart + 2 + app.identifier.size() + 1), SignatureProblem::badSignature},
        {"signature byte", flip(trailerStart - 1), SignatureProblem::badSignature},
        {"trailer magic", flip(trailerStart), SignatureProblem::notSigned},
        {"trailer cut by one byte", [](std::string s) { s.pop_back(); return s; }, SignatureProblem::notSigned},
        {"trailer cut off", [&](std::string s) { return s.substr(0, trailerStart); }, SignatureProblem::notSigned},
        {"block longer than the file",
         [&](std::string s) {
             // The top byte of the big-endian length: 0x7f there means more than two billion
             // bytes, far above the largest block of 577.
             s[trailerStart + 8] = char(0x7f);
             return s;
         },
         SignatureProblem::malformed},
        {"block length one short", flip(good.size() - 1), SignatureProblem::malformed},
        {"code bytes appended", [](std::string s) { return "x" + s; }, SignatureProblem::badSignature},
        {"empty file", [](std::string) { return std::string(); }, SignatureProblem::notSigned},
        {"only a trailer", [&](std::string s) { return s.substr(trailerStart); }, SignatureProblem::malformed},
    };
    for (const auto& c : cases) {
        writeAll(path, c.damage(good));
        Verifier verifier(key.publicKey());
        const Fd file = openForReading(path);
        // Asks for the bare verdict without a requirement, which shows the exact SignatureProblem
        // instead of a reason in words.
        const auto verdict = verifier.check(file.get());
        ASSERT_TRUE(std::holds_alternative<SignatureProblem>(verdict)) << c.name;
        EXPECT_EQ(std::get<SignatureProblem>(verdict), c.expected) << c.name;
    }
    // The undamaged bytes must pass once more, which shows that the refusals came from the damage
    // and not from the way the file is rewritten.
    writeAll(path, good);
    EXPECT_TRUE(checkAgainst(FanControlIdentity::appRequirement(), key.publicKey()));
}

TEST_F(CodeSigningFile, SigningAgainReplacesTheSignature) {
    makeSigned(helper);
    ASSERT_EQ(signFile(path, key, app), "");
    // One block and one trailer only: with names of 19 and 10 characters that is 100000 + 96 + 12
    // = 100108. Had the second signature been appended to the first, the file would be longer.
    EXPECT_EQ(readAll(path).size(), 100000 + (1 + 1 + app.identifier.size() + 1 + app.team.size() + 64) + 12);
    EXPECT_TRUE(checkAgainst(FanControlIdentity::appRequirement(), key.publicKey()));
    EXPECT_FALSE(checkAgainst(FanControlIdentity::helperRequirement(), key.publicKey()));
}

TEST_F(CodeSigningFile, TheSignerRefusesNamesThatCannotStandInARequirement) {
    makeSigned(app);
    const std::string before = readAll(path);
    // The name with a NUL needs its length of 11 spelled out, or the string would end after "app".
    // The last one, at 256 characters, is one past the limit.
    for (const std::string& bad : {std::string("app\"calvane"), std::string("app\0calvane", 11), std::string(),
                                   std::string("app calvane"), std::string("app\\calvane"), std::string(256, 'a')}) {
        // Each bad name is tried in both places, since the identifier and the team are checked
        // separately.
        EXPECT_NE(signFile(path, key, {bad, app.team}), "") << bad;
        EXPECT_NE(signFile(path, key, {app.identifier, bad}), "") << bad;
    }
    // The refused attempts must not have changed a byte: the first signature is still in place.
    EXPECT_EQ(readAll(path), before);
}

TEST_F(CodeSigningFile, VerdictsAreCachedUntilTheFileChanges) {
    makeSigned(app);
    // One verifier for the whole test, as its cache is what is being tested.
    Verifier verifier(key.publicKey());
    {
        const Fd file = openForReading(path);
        EXPECT_TRUE(verifier.checkDescriptor(file.get(), FanControlIdentity::appRequirement()));
        EXPECT_TRUE(verifier.checkDescriptor(file.get(), FanControlIdentity::appRequirement()));
        EXPECT_FALSE(verifier.checkDescriptor(file.get(), FanControlIdentity::helperRequirement()));
    }
    // Three checks, one hashing: the cached verdict also serves a different requirement, even one
    // the file does not meet.
    EXPECT_EQ(verifier.hashedFiles(), 1u);
    // Rewritten in place (same inode): the change time moves, so it is checked afresh.
    ASSERT_EQ(signFile(path, key, helper), "");
    const Fd file = openForReading(path);
    EXPECT_TRUE(verifier.checkDescriptor(file.get(), FanControlIdentity::helperRequirement()));
    EXPECT_FALSE(verifier.checkDescriptor(file.get(), FanControlIdentity::appRequirement()));
    // One more for the rewritten file; the second check after the rewrite is answered from the
    // cache.
    EXPECT_EQ(verifier.hashedFiles(), 2u);
}

TEST_F(CodeSigningFile, AProgramChangedInPlaceAtTheSameSizeIsCheckedAgain) {
    // The verifier must first hold a good verdict for the file, otherwise a fresh check would
    // prove nothing about the cache.
    Verifier verifier(key.publicKey());
    signAndCheck(verifier);
    const Fd file = openForReading(path);
    struct stat before {};
    ASSERT_EQ(::fstat(file.get(), &before), 0);
    // One code byte changed through the same inode: only the change time tells. The clock
    // the file system stamps with is coarse, so write until the stamp has moved.
    const Fd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
    struct stat after {};
    char byte = 0;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        // Alternates between 0x5a and 0, so the loop can write as often as it needs to without
        // changing the size.
        byte = char(byte ^ 0x5a);
        ASSERT_EQ(::pwrite(writer.get(), &byte, 1, 10), 1);
        ASSERT_EQ(::fstat(file.get(), &after), 0);
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
    }
    // Size and inode must be the same as before, so that neither can be what gives the change
    // away.
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_ino, before.st_ino);
    const auto verdict = verifier.check(file.get());
    ASSERT_TRUE(std::holds_alternative<SignatureProblem>(verdict));
    EXPECT_EQ(std::get<SignatureProblem>(verdict), SignatureProblem::badSignature);
    // One from signAndCheck() and one from the check after the change; a count of 1 would mean the
    // old verdict had been reused.
    EXPECT_EQ(verifier.hashedFiles(), 2u);
}

TEST_F(CodeSigningFile, TheVerdictCacheIsBounded) {
    Verifier verifier(key.publicKey());
    signAndCheck(verifier);
    // The cache keeps 256 verdicts: 256 other files push the first one out.
    for (int i = 0; i < 256; ++i) {
        const std::string other = (folder.path() / ("other" + std::to_string(i))).string();
        writeAll(other, "unsigned " + std::to_string(i));
        const Fd file = openForReading(other);
        // Unsigned files take up places in the cache too, which is what lets these small files
        // push out the program's verdict.
        EXPECT_EQ(std::get<SignatureProblem>(verifier.check(file.get())), SignatureProblem::notSigned);
    }
    // The program and the 256 others, each counted once. The count goes up for unsigned files as
    // well.
    ASSERT_EQ(verifier.hashedFiles(), 257u);
    const Fd program = openForReading(path);
    EXPECT_TRUE(verifier.checkDescriptor(program.get(), FanControlIdentity::appRequirement()));
    // 258 shows that the program was checked again; had its verdict still been kept, the count
    // would have stayed at 257.
    EXPECT_EQ(verifier.hashedFiles(), 258u);
}

TEST_F(CodeSigningFile, FilesOverTheSizeCapAndOtherKindsAreRefused) {
    makeSigned(app);
    const std::string good = readAll(path);
    // A sparse file larger than the cap, ending in a valid-looking block.
    {
        const Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC));
        ASSERT_TRUE(fd);
        // The file is extended to exactly the cap without writing data, and the real block and
        // trailer are then put behind it. The ending is well formed, so the size alone has to
        // cause the refusal.
        ASSERT_EQ(::ftruncate(fd.get(), off_t(maximumSignedFileSize)), 0);
        ASSERT_EQ(::pwrite(fd.get(), good.data() + 100000, good.size() - 100000, off_t(maximumSignedFileSize)),
                  ssize_t(good.size() - 100000));
    }
    Verifier verifier(key.publicKey());
    const Fd large = openForReading(path);
    EXPECT_EQ(std::get<SignatureProblem>(verifier.check(large.get())), SignatureProblem::tooLarge);
    const Fd directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(std::get<SignatureProblem>(verifier.check(directory.get())), SignatureProblem::notRegularFile);
    // A descriptor that is not open gives a verdict like any other bad input.
    EXPECT_EQ(std::get<SignatureProblem>(verifier.check(-1)), SignatureProblem::unreadable);
}

TEST_F(CodeSigningFile, KeyFilesOthersCanReadAreRefused) {
    const std::string keyPath = (folder.path() / "key.pem").string();
    ASSERT_EQ(SigningKey::generate(keyPath), "");
    struct stat status {};
    ASSERT_EQ(::stat(keyPath.c_str(), &status), 0);
    // Exactly 0600, with no bits for group or others, because load() refuses a key file that has
    // any.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    auto loaded = SigningKey::load(keyPath);
    ASSERT_TRUE(std::holds_alternative<SigningKey>(loaded));
    const PublicKey first = std::get<SigningKey>(loaded).publicKey();
    // Generating again keeps the key that is there.
    ASSERT_EQ(SigningKey::generate(keyPath), "");
    EXPECT_EQ(std::get<SigningKey>(SigningKey::load(keyPath)).publicKey(), first);
    // Reading by group, by others and by both, and writing by group: each is enough for a refusal.
    // The text is searched for "others" to make sure the mode was the cause.
    for (mode_t mode : {0644, 0640, 0604, 0660}) {
        ASSERT_EQ(::chmod(keyPath.c_str(), mode), 0);
        auto refused = SigningKey::load(keyPath);
        ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << mode;
        EXPECT_NE(std::get<std::string>(refused).find("others"), std::string::npos);
    }
    writeAll(path, "not a key");
    ::chmod(path.c_str(), 0600);
    // The file's mode is 0600 here, so the mode check passes and the content is what gets refused.
    EXPECT_TRUE(std::holds_alternative<std::string>(SigningKey::load(path)));
}

TEST(CodeSigning, TheSignedTestProgramHasItsDesignatedRequirement) {
    const auto requirement = designatedRequirementOfSelf();
    ASSERT_TRUE(requirement);
    // The expected names come from macros set by the build, and the test program has to be signed
    // with those same names before it runs.
    EXPECT_EQ(*requirement, Requirement({CALVANE_TEST_IDENTIFIER, CALVANE_TEST_TEAM}).text());
}

TEST(CodeSigning, UnsignedProgramsHaveNoDesignatedRequirement) {
    // Relies on the system's shell carrying no signature block. The running program, opened
    // through /proc, is the counterpart that has one.
    const Fd shell = openForReading("/bin/sh");
    EXPECT_FALSE(designatedRequirement(shell.get()));
    const Fd self = openForReading("/proc/self/exe");
    EXPECT_TRUE(designatedRequirement(self.get()));
}

TEST(CodeSigning, ProcessesAreCheckedByWhatTheyRun) {
    // The program's own requirement serves as the one to meet: this process must satisfy it, and a
    // child running something else must not.
    const std::string own = *designatedRequirementOfSelf();
    const auto self = proc::Pidfd::open(::getpid());
    ASSERT_TRUE(self);
    EXPECT_TRUE(Verifier::trusted().checkProcess(*self, own));
    EXPECT_FALSE(Verifier::trusted().checkProcess(*self, FanControlIdentity::appRequirement()));

    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    // Opened before the child is known to have started sleep, so the same handle stays in use
    // across the exec.
    auto pidfd = proc::Pidfd::open(child);
    ASSERT_TRUE(pidfd);
    // Until the exec, the child still runs this signed program and could meet the requirement. The
    // loop waits at most 200 times 5 ms, about one second.
    for (int i = 0; i < 200 && ::access(("/proc/" + std::to_string(child) + "/exe").c_str(), F_OK) == 0; ++i) {
        // Wait until the child runs sleep rather than this program.
        char target[256] = {};
        if (::readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).find("sleep") != std::string::npos)
            break;
        ::usleep(5000);
    }
    const auto unsigned_ = Verifier::trusted().checkProcess(*pidfd, own);
    EXPECT_FALSE(unsigned_);
    // The reason must say that the program is unsigned, which sets this apart from a process that
    // could not be examined.
    EXPECT_EQ(unsigned_.reason, describe(SignatureProblem::notSigned));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and reaped by now, so the handle refers to a process that no
    // longer exists, and that must be refused as well.
    EXPECT_FALSE(Verifier::trusted().checkProcess(*pidfd, own));
}

}  // namespace
}  // namespace calvane::codesign

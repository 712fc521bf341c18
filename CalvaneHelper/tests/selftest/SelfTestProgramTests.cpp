// `CalvaneHelper --self-test` as a program: as root, as an ordinary user (uid 65534) and from
// an unsigned copy, with the SMC socket pointing at a fake SMC that must see nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "CalvaneHelper/tests/RunProgram.hpp"
#include "CalvaneHelper/tests/selftest/ExpectedLines.hpp"
#include "Platform/IOKit/testing/FakeSMCServer.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;
namespace fs = std::filesystem;

namespace {

class SelfTestProgram : public ::testing::Test {
protected:
    SelfTestProgram() {
        // Reachable by any user, so that a run as uid 65534 could reach it too.
        fs::permissions(fs::path(smc.path()).parent_path(), fs::perms(0755));
        fs::permissions(smc.path(), fs::perms(0777));
        fs::permissions(folder.path(), fs::perms(0755));
    }

    // A copy of the daemon in the test's folder, readable and runnable by everyone.
    std::string copyOfHelper(const std::string& name) {
        const auto copy = folder.path() / name;
        fs::copy_file(CALVANE_HELPER_PROGRAM, copy);
        fs::permissions(copy, fs::perms(0755));
        return copy.string();
    }

    test::ProgramResult run(const std::string& program, std::optional<uid_t> user = std::nullopt) {
        const auto started = std::chrono::steady_clock::now();
        auto result = test::runProgram({program, "--self-test"}, {}, user);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << program << " --self-test" << (user ? " as uid " + std::to_string(*user) : "") << ": " << seconds
                  << " s\n";
        return result;
    }

    test::FakeSMCServer smc{[](const SMCParameterBlock&) { return std::nullopt; }};
    test::TemporaryFolder folder;
};

}  // namespace

TEST_F(SelfTestProgram, AsRootEveryCheckPassesWithoutTouchingTheSMC) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the daemon as root";
    const auto result = run(CALVANE_HELPER_PROGRAM);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::linesOf(result.out), test::passingRun) << result.out << result.err;
    EXPECT_TRUE(smc.requests().empty());
}

TEST_F(SelfTestProgram, AnOrdinaryUserRunsItFromACopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the copy as uid 65534";
    const auto result = run(copyOfHelper("CalvaneHelper"), 65534);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::linesOf(result.out), test::passingRun) << result.out << result.err;
    EXPECT_TRUE(smc.requests().empty());
}

TEST_F(SelfTestProgram, AnUnsignedCopyEndsAfterTheSecondCheck) {
    // The signature block cut off: its trailer's last 4 bytes give the block's length, and the
    // trailer itself is 12 bytes.
    const auto copy = copyOfHelper("unsigned");
    const auto size = fs::file_size(copy);
    unsigned char length[4];
    std::ifstream(copy, std::ios::binary).seekg(std::streamoff(size - 4)).read(reinterpret_cast<char*>(length), 4);
    fs::resize_file(copy, size - 12 - ((length[0] << 24) | (length[1] << 16) | (length[2] << 8) | length[3]));

    const auto result = run(copy);
    const std::vector<std::string> expected = {test::passingRun[0], test::passingRun[1], test::passingRun[2],
                                               "FAIL can't read this process's designated requirement"};
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(test::linesOf(result.out), expected) << result.out << result.err;
    EXPECT_TRUE(smc.requests().empty());
}

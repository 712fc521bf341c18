#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "Calvane/HeatMonitor/SMC.hpp"
#include "Platform/IOKit/testing/FakeSMCServer.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;

namespace {

struct FakeKey {
    std::string type;
    std::vector<uint8_t> bytes;
    uint32_t size;
};

uint32_t code(const char* name) { return SMCDecoding::fourCharCode(name); }

// A scripted SMC: key info and reads from `keys`, key-at-index from `order` with
// `failingIndex` refused, `droppedIndex` left unanswered (the connection closed) and any
// index past `order` out of range.
struct ScriptedSMC {
    std::map<uint32_t, FakeKey> keys;
    std::vector<uint32_t> order;
    std::optional<uint32_t> failingIndex;
    // Set while the server's thread may still be answering a walk's later requests.
    static constexpr int64_t noIndex = -1;
    std::atomic<int64_t> droppedIndex{noIndex};

    std::optional<SMCParameterBlock> answer(const SMCParameterBlock& request) const {
        SMCParameterBlock reply;
        reply.result = 0x84;
        const auto it = keys.find(request.key);
        switch (request.command) {
        case SMCCommand::readKeyInfo:
            if (it != keys.end()) {
                reply.result = 0;
                reply.dataSize = it->second.size;
                reply.dataType = SMCDecoding::fourCharCode(it->second.type);
                reply.attributes = 0x80;
            }
            break;
        case SMCCommand::read:
            if (it != keys.end() && request.dataSize == it->second.size) {
                reply.result = 0;
                std::copy_n(it->second.bytes.begin(), std::min<std::size_t>(32, it->second.bytes.size()), reply.bytes.begin());
            }
            break;
        case SMCCommand::keyAtIndex:
            if (static_cast<int64_t>(request.index) == droppedIndex.load()) return std::nullopt;
            if (request.index >= order.size()) {
                reply.result = SMCParameterBlock::indexOutOfRange;
            } else if (request.index != failingIndex) {
                reply.result = 0;
                reply.key = order[request.index];
            }
            break;
        }
        return reply;
    }
};

struct SMCTest : ::testing::Test {
    ScriptedSMC script;
    test::FakeSMCServer server{[this](const SMCParameterBlock& r) { return script.answer(r); }};

    std::shared_ptr<SMC> open() {
        auto smc = SMC::open();
        EXPECT_TRUE(smc);
        server.clear();
        return smc;
    }
};

}  // namespace

TEST_F(SMCTest, ReadSendsKeyInfoThenReadAndCachesOnlySuccesses) {
    script.keys[code("F0Ac")] = {"flt ", {0x00, 0x00, 0x80, 0x3F}, 4};
    auto smc = open();

    EXPECT_EQ(smc->value(code("F0Ac")), (SMCValue{"flt ", {0x00, 0x00, 0x80, 0x3F}}));
    const auto raw = server.rawRequests();
    ASSERT_EQ(raw.size(), 2u);
    std::array<uint8_t, 80> keyInfo{};
    keyInfo[0] = 'c';  // "F0Ac" little-endian: 0x63, 0x41, 0x30, 0x46
    keyInfo[1] = 'A';
    keyInfo[2] = '0';
    keyInfo[3] = 'F';
    keyInfo[42] = 9;
    EXPECT_EQ(raw[0], keyInfo);
    std::array<uint8_t, 80> read = keyInfo;
    read[42] = 5;
    read[28] = 4;  // dataSize from the key info; the type is not sent
    EXPECT_EQ(raw[1], read);

    server.clear();
    EXPECT_TRUE(smc->value(code("F0Ac")));
    ASSERT_EQ(server.requests().size(), 1u);  // key info came from the cache
    EXPECT_EQ(server.requests()[0].command, SMCCommand::read);

    server.clear();
    EXPECT_EQ(smc->value(code("Zzzz")), std::nullopt);
    EXPECT_EQ(smc->value(code("Zzzz")), std::nullopt);
    EXPECT_EQ(server.requests().size(), 2u);  // an unknown key is asked again every time
    script.keys[code("Zzzz")] = {"ui8 ", {7}, 1};
    EXPECT_EQ(smc->value(code("Zzzz")), (SMCValue{"ui8 ", {7}}));
}

// Several keys at once: the key information the cache lacks in one exchange, then the
// values in another, each answer in its key's place; an unknown key answers nothing and is
// asked about again next time.
TEST_F(SMCTest, ValuesOfSeveralKeysTravelTogether) {
    script.keys[code("F0Ac")] = {"flt ", {0x00, 0x00, 0x80, 0x3F}, 4};
    script.keys[code("TC0P")] = {"sp78", {0x2A, 0x80}, 2};
    auto smc = open();
    ASSERT_TRUE(smc->value(code("TC0P")));  // its key information is cached
    server.clear();

    const std::vector<uint32_t> keys{code("F0Ac"), code("Zzzz"), code("TC0P"), code("F0Ac")};
    const auto values = smc->values(keys);
    ASSERT_EQ(values.size(), keys.size());
    EXPECT_EQ(values[0], (SMCValue{"flt ", {0x00, 0x00, 0x80, 0x3F}}));
    EXPECT_EQ(values[1], std::nullopt);
    EXPECT_EQ(values[2], (SMCValue{"sp78", {0x2A, 0x80}}));
    EXPECT_EQ(values[3], values[0]);
    std::vector<std::pair<uint8_t, uint32_t>> asked;
    for (const auto& r : server.requests()) asked.emplace_back(r.command, r.key);
    EXPECT_EQ(asked, (std::vector<std::pair<uint8_t, uint32_t>>{{SMCCommand::readKeyInfo, code("F0Ac")},
                                                                {SMCCommand::readKeyInfo, code("Zzzz")},
                                                                {SMCCommand::read, code("F0Ac")},
                                                                {SMCCommand::read, code("TC0P")},
                                                                {SMCCommand::read, code("F0Ac")}}));

    server.clear();
    EXPECT_EQ(smc->values(keys), values);
    ASSERT_EQ(server.requests().size(), 4u);  // the unknown key's information again, then three reads
    EXPECT_EQ(server.requests()[0].key, code("Zzzz"));
    EXPECT_TRUE(smc->values({}).empty());
    EXPECT_EQ(server.requests().size(), 4u);

    // A failed exchange answers nothing for any of the keys.
    server.stop();
    EXPECT_EQ(smc->values(keys), std::vector<std::optional<SMCValue>>(keys.size()));
}

TEST_F(SMCTest, SizeZeroAndSizeFortyKeys) {
    std::vector<uint8_t> forty(40);
    for (std::size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i + 1);
    script.keys[code("BIG!")] = {"ch8*", forty, 40};
    script.keys[code("NUL!")] = {"flag", {}, 0};
    auto smc = open();

    const auto big = smc->value(code("BIG!"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->bytes, std::vector<uint8_t>(forty.begin(), forty.begin() + 32));
    EXPECT_EQ(server.requests().back().dataSize, 40u);
    EXPECT_EQ(smc->value(code("NUL!")), (SMCValue{"flag", {}}));
}

TEST_F(SMCTest, KeyWalkSkipsAFailingIndex) {
    for (int i = 0; i < 10; ++i) script.order.push_back(code("K000") + static_cast<uint32_t>(i));
    script.failingIndex = 5;
    script.keys[code("#KEY")] = {"ui32", {0, 0, 0, 10}, 4};
    auto smc = open();

    const auto keys = smc->allKeys();
    ASSERT_EQ(keys.size(), 9u);
    EXPECT_EQ(keys[5], code("K006"));
    const auto requests = server.requests();
    EXPECT_EQ(requests.back().index, 9u);
    EXPECT_EQ(requests.back().key, 0u);
    EXPECT_EQ(requests.back().command, SMCCommand::keyAtIndex);
}

// An exchange of the walk that gets no answer ends the walk, which says so; once the SMC
// answers again, a walk lists every key.
TEST_F(SMCTest, KeyWalkStopsAtAFailedExchange) {
    for (int i = 0; i < 6; ++i) script.order.push_back(code("K000") + static_cast<uint32_t>(i));
    script.droppedIndex = 2;
    script.keys[code("#KEY")] = {"ui32", {0, 0, 0, 6}, 4};
    auto smc = open();
    EXPECT_TRUE(smc->listedAllKeys());

    EXPECT_EQ(smc->allKeys(), (std::vector<uint32_t>{code("K000"), code("K001")}));
    EXPECT_FALSE(smc->listedAllKeys());
    EXPECT_EQ(server.requests().back().index, 2u);
    // Within the rest after the failure even "#KEY" is not answered: still not every key.
    EXPECT_TRUE(smc->allKeys().empty());
    EXPECT_FALSE(smc->listedAllKeys());

    script.droppedIndex = ScriptedSMC::noIndex;
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));  // the client's rest after a failure
    EXPECT_EQ(smc->allKeys().size(), 6u);
    EXPECT_TRUE(smc->listedAllKeys());
}

// The SMC restarts with other types and sizes for the same keys: the key information of the
// old one is forgotten, already for the first request that the new one serves.
TEST_F(SMCTest, KeyInformationIsForgottenWhenTheConnectionIsMadeAfresh) {
    script.keys[code("F0Ac")] = {"flt ", {0x00, 0x00, 0x80, 0x3F}, 4};
    script.keys[code("TC0P")] = {"flt ", {0x00, 0x00, 0x20, 0x42}, 4};
    auto smc = open();
    EXPECT_EQ(smc->value(code("F0Ac")), (SMCValue{"flt ", {0x00, 0x00, 0x80, 0x3F}}));
    EXPECT_EQ(smc->values(std::vector{code("TC0P")})[0], (SMCValue{"flt ", {0x00, 0x00, 0x20, 0x42}}));

    server.stop();
    script.keys[code("F0Ac")] = {"fpe2", {0x1F, 0x40}, 2};
    script.keys[code("TC0P")] = {"sp78", {0x28, 0x80}, 2};
    server.start();
    EXPECT_EQ(smc->value(code("F0Ac")), (SMCValue{"fpe2", {0x1F, 0x40}}));
    EXPECT_EQ(smc->values(std::vector{code("TC0P")})[0], (SMCValue{"sp78", {0x28, 0x80}}));

    // Once more, now that the values come back together first.
    server.stop();
    script.keys[code("TC0P")] = {"flt ", {0x00, 0x00, 0x20, 0x42}, 4};
    server.start();
    EXPECT_EQ(smc->values(std::vector{code("TC0P")})[0], (SMCValue{"flt ", {0x00, 0x00, 0x20, 0x42}}));
}

TEST_F(SMCTest, KeyWalkWithoutAUsableCount) {
    auto smc = open();
    EXPECT_TRUE(smc->allKeys().empty());  // "#KEY" absent
    script.keys[code("#KEY")] = {"ch8*", {1, 2, 3, 4}, 4};
    EXPECT_TRUE(smc->allKeys().empty());  // does not decode
    for (const auto& r : server.requests()) EXPECT_NE(r.command, SMCCommand::keyAtIndex);
}

TEST_F(SMCTest, BogusKeyCountWalksNoFurtherThanTheKeysOrTheCap) {
    struct Case {
        uint32_t keys;  // keys the SMC has
        std::size_t expected;
        uint32_t lastIndex;
    };
    // "#KEY" claims 4294967295 keys: the walk ends past the last key, or at the cap.
    const Case cases[] = {{2, 2, 2}, {25000, 20000, 19999}};
    for (const auto& c : cases) {
        script.order.clear();
        for (uint32_t i = 0; i < c.keys; ++i) script.order.push_back(code("K000") + i);
        script.keys[code("#KEY")] = {"ui32", {0xFF, 0xFF, 0xFF, 0xFF}, 4};
        server.clear();
        auto smc = open();
        EXPECT_EQ(smc->allKeys().size(), c.expected);
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 2u + c.lastIndex + 1);
        EXPECT_EQ(requests.back().index, c.lastIndex);
    }
}

TEST(SMCOpen, NoServiceGivesNoSMC) {
    const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", "/tmp/calvane-no-such-dir/smc.sock");
    EXPECT_EQ(SMC::open(), nullptr);
}

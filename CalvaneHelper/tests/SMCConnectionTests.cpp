#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "CalvaneHelper/SMCConnection.hpp"
#include "CalvaneHelper/tests/KeyTableSMC.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;
using test::KeyTableSMC;

TEST(SMCConnection, OpensNothingWithoutAnSMC) {
    const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", "/nonexistent/calvane/smc.sock");
    EXPECT_EQ(SMCConnection::open(), nullptr);
}

TEST(SMCConnection, KeyInformationIsCachedAndAnUnknownKeyCostsOneCall) {
    KeyTableSMC smc;
    smc.set("F0Tg", 1200, "flt ", true);
    const auto connection = SMCConnection::open();
    ASSERT_TRUE(connection);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(connection->keyInfo("F0Tg"),
                  (SMCConnection::KeyInfo{4, "flt ", SMCKeyAttributes::readable | SMCKeyAttributes::writable}));
        EXPECT_EQ(connection->readValue("F0Tg"), 1200);
        EXPECT_FALSE(connection->readValue("F9Tg"));
        EXPECT_FALSE(connection->write("F9Tg", 1));
    }
    EXPECT_EQ(smc.count(SMCCommand::readKeyInfo, "F0Tg"), 1);
    EXPECT_EQ(smc.count(SMCCommand::read, "F0Tg"), 3);
    EXPECT_EQ(smc.count(SMCCommand::readKeyInfo, "F9Tg"), 1);
    EXPECT_EQ(smc.total(), 5);
}

// A broken link says nothing about the key: it is asked about again once the link is back.
TEST(SMCConnection, ATransportFailureDoesNotMarkAKeyMissing) {
    KeyTableSMC smc;
    smc.set("FNum", 2, "ui8 ");
    const auto connection = SMCConnection::open();
    ASSERT_TRUE(connection);
    smc.dropping = true;
    EXPECT_FALSE(connection->readValue("FNum"));
    smc.dropping = false;
    // The user client waits a second after a broken call before it connects again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(connection->readValue("FNum"), 2);
}

// The controller restarts with the same keys in other types and sizes, and a key it did not
// know before: what the old one said is forgotten, already for the first read or write the
// new one serves, and the key once missing is asked about again.
TEST(SMCConnection, KeyInformationIsForgottenWhenTheControllerRestarts) {
    using Values = std::vector<std::optional<double>>;
    const std::vector<std::string> keys{"F0Mn", "TC0P", "F1Tg"};
    struct Case {
        const char* first;  // the first request after the restart
        std::function<void(SMCConnection&, KeyTableSMC&)> check;
    };
    const Case cases[] = {
        {"readValue", [](SMCConnection& c, KeyTableSMC&) { EXPECT_EQ(c.readValue("F0Tg"), 1300); }},
        {"readValues", [&](SMCConnection& c, KeyTableSMC&) { EXPECT_EQ(c.readValues(keys), (Values{600, 41, 900})); }},
        // Same size, other type: the old encoding would be taken, and mean another number.
        {"write",
         [](SMCConnection& c, KeyTableSMC& smc) {
             EXPECT_TRUE(c.write("F0Tg", 1500));
             EXPECT_EQ(smc.value("F0Tg"), 1500);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        KeyTableSMC smc;
        smc.set("F0Tg", 1200);
        smc.set("F0Mn", 500, "ui16");
        smc.set("TC0P", 40);
        const auto connection = SMCConnection::open();
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->readValue("F0Tg"), 1200);
        EXPECT_EQ(connection->readValues(keys), (Values{500, 40, std::nullopt}));
        EXPECT_FALSE(connection->keyInfo("F1Tg"));

        smc.stop();
        smc.set("F0Tg", 1300, "ui32");
        smc.set("F0Mn", 600);
        smc.set("TC0P", 41, "ui8 ");
        smc.set("F1Tg", 900);
        smc.start();
        c.check(*connection, smc);
        EXPECT_EQ(connection->keyInfo("F0Tg"),
                  (SMCConnection::KeyInfo{4, "ui32", SMCKeyAttributes::readable | SMCKeyAttributes::writable}));
        EXPECT_EQ(connection->readValues(keys), (Values{600, 41, 900}));
        EXPECT_EQ(connection->readValue("F1Tg"), 900);
        EXPECT_TRUE(connection->write("F0Mn", 700));
        EXPECT_EQ(smc.value("F0Mn"), 700);
    }
}

TEST(SMCConnection, ANonZeroResultFailsEveryCommand) {
    KeyTableSMC smc;
    smc.set("F0Tg", 1200);
    smc.setKey("F0Ac", {"flt ", 4, SMCKeyAttributes::readable, {0, 0, 0, 0}, false});
    smc.refuseWrites("F0Tg");
    smc.set("#KEY", 3, "ui32");
    smc.failIndex(1);
    const auto connection = SMCConnection::open();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->readValue("F0Ac"));  // info fine, read refused
    EXPECT_TRUE(connection->keyInfo("F0Ac"));
    EXPECT_FALSE(connection->write("F0Tg", 2000));
    EXPECT_EQ(connection->allKeys(), (std::vector<std::string>{"F0Tg", "#KEY"}));
    SMCParameterBlock input;
    input.command = 42;
    EXPECT_FALSE(connection->call(input));
}

TEST(SMCConnection, ReadsAtMostTheBlocksThirtyTwoBytes) {
    KeyTableSMC smc;
    KeyTableSMC::Key big{"ui8 ", 40, SMCKeyAttributes::readable, std::vector<uint8_t>(40, 0)};
    big.bytes[0] = 7;
    smc.setKey("Big!", big);
    const auto connection = SMCConnection::open();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->keyInfo("Big!")->size, 40u);
    const auto requests = smc.count(SMCCommand::read, "Big!");
    EXPECT_EQ(requests, 0);
    // "ui8 " decodes from the first byte of the 32 the block holds.
    EXPECT_EQ(connection->readValue("Big!"), 7);
}

TEST(SMCConnection, WritesThatCannotBeEncodedAreNotSent) {
    KeyTableSMC smc;
    smc.set("F0Md", 0, "ui8 ");
    const auto connection = SMCConnection::open();
    ASSERT_TRUE(connection);
    for (const double value : {0.5, 300.0, -1.0}) EXPECT_FALSE(connection->write("F0Md", value)) << value;
    EXPECT_EQ(smc.count(SMCCommand::write, "F0Md"), 0);
    EXPECT_TRUE(connection->write("F0Md", 1));
    EXPECT_EQ(smc.value("F0Md"), 1);
}

TEST(SMCConnection, EnumerationFollowsTheKeyCountUpToTheCapAndEndsWithTheKeys) {
    struct Case {
        std::optional<double> count;
        uint32_t listed;            // keys the controller has (all at indices below this)
        std::size_t expected;
        int indexRequests;
    };
    const Case cases[] = {
        {std::nullopt, 30000, 0, 0},
        {0, 30000, 0, 0},
        {2.9, 30000, 2, 2},
        {25000, 30000, 20000, 20000},
        // A bogus count: the walk ends at the first index past the last key.
        {4294967295.0, 3, 3, 4},
    };
    for (const auto& c : cases) {
        KeyTableSMC smc;
        smc.listedCount = c.listed;
        if (c.count) smc.set("#KEY", *c.count, "flt ");
        const auto connection = SMCConnection::open();
        ASSERT_TRUE(connection);
        const auto keys = connection->allKeys();
        EXPECT_EQ(keys.size(), c.expected);
        EXPECT_EQ(smc.count(SMCCommand::keyAtIndex, ""), c.indexRequests);
    }
}

// This test program is not signed as the daemon: whatever its stand-in answers, the status
// query refuses it and reports the requirement failure, never the status.
#include <gtest/gtest.h>

#include "Calvane/DeveloperModes/HelperClient.hpp"
#include "Calvane/FanControl/testing/HelperServer.hpp"

using namespace calvane;

TEST(HelperClientUnsigned, AStatusFromAnUnverifiedPeerIsNeverReturned) {
    test::HelperServer server;
    const auto reply = HelperClient::status(xpc::Connection::toEndpoint(server.listener->endpoint()), 5);
    EXPECT_FALSE(reply.status);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->domain, xpc::cocoaErrorDomain);
    EXPECT_EQ(reply.error->code, xpc::codeSigningRequirementFailure);
}

// The daemon's log lines on a machine without syslog: they reach the log file that the
// launcher keeps for its standard error.
#include "CalvaneHelper/tests/faults/FaultFixture.hpp"
#include "Platform/Log/Log.hpp"

using namespace calvane;
using namespace calvane::faults;

TEST_F(FaultTest, WithoutSyslogTheDaemonsLinesAreInItsLogFile) {
    if (syslogSocketAnswers(std::string(syslogSocketPath)))
        GTEST_SKIP() << "a syslog answers at " << syslogSocketPath << ", so the daemon's lines go there";
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    const fs::path logFile = folder.path() / "state" / "logs" / (label + ".log");
    const auto log = [&] {
        std::ifstream in(logFile);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // The request is logged before the reply is sent.
    const std::string text = log();
    EXPECT_NE(text.find("app.calvane.helper:control default: Helper started; support: supported\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("app.calvane.helper:control default: Request: fullSpeed\n"), std::string::npos) << text;
}

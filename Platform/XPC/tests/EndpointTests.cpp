/*
 * Runs both ends of a connection in one process: a client made from an anonymous listener's
 * endpoint calls through a proxy, while a recorder behind the server's delegate notes what
 * arrives. The tests compare the replies and errors the client got with the events the recorder
 * saw, to pin down order, time limits, signing checks on either side and invalidation. Handlers
 * and requirements are set before a connection is resumed, and calls come after. Outcomes may
 * arrive on another thread, so the tests poll for them, then often wait a little longer to catch
 * an extra one.
 */
#include <cerrno>
#include <limits>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/XPC/tests/XPCTestSupport.hpp"

namespace calvane::xpc::test {
namespace {

std::string text(const FanControlWire::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Members are initialised in the order they are declared, so the recorder exists before the
// constructor hands it to the delegate. The delegate is set before the listener resumes, so that
// the first connection already finds it. The destructor invalidates the listener, which one test
// uses to end the service early.
struct Server {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<Delegate> delegate;
    std::shared_ptr<Listener> listener = Listener::anonymous();
    explicit Server(std::optional<std::string> requirement = std::nullopt)
        : delegate(std::make_shared<Delegate>(recorder, std::move(requirement))) {
        listener->setDelegate(delegate);
        listener->resume();
    }
    ~Server() { listener->invalidate(); }
};

// Collects the outcome of calls: replies and errors in the order they ran.
struct Outcomes {
    std::mutex mutex;
    std::vector<std::string> seen;
    void add(std::string s) {
        std::lock_guard guard(mutex);
        seen.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so a test can compare it while the connection's thread
    // is still adding outcomes.
    std::vector<std::string> get() {
        std::lock_guard guard(mutex);
        return seen;
    }
};

TEST(XPCEndpoint, EveryCallGetsOneReplyInOrder) {
    Server server;
    auto connection = Connection::toEndpoint(server.listener->endpoint());
    connection->resume();
    Outcomes outcomes;
    auto proxy = connection->remoteObjectProxy([&](const Error& e) { outcomes.add("error " + std::to_string(e.code)); });
    std::vector<std::string> expected;
    // The three methods take turns, so a reply handed to the wrong call would show as a wrong
    // text. Sessions count down from the largest 64-bit value, where a detour through a double
    // would lose digits: i = 2 must come back as 18446744073709551613. The size of an apply names
    // its call, so i = 4 gives apply:4.
    for (int i = 0; i < 30; ++i) {
        auto reply = [&](FanControlWire::Bytes data) { outcomes.add(text(data)); };
        if (i % 3 == 0) {
            proxy->statusWithReply(reply);
            expected.push_back("status");
        } else if (i % 3 == 1) {
            proxy->apply(FanControlWire::Bytes(std::size_t(i), 'x'), reply);
            expected.push_back("apply:" + std::to_string(i));
        } else {
            proxy->heartbeat(std::numeric_limits<uint64_t>::max() - uint64_t(i), reply);
            expected.push_back("heartbeat:" + std::to_string(std::numeric_limits<uint64_t>::max() - uint64_t(i)));
        }
    }
    ASSERT_TRUE(eventually([&] { return outcomes.get().size() >= expected.size(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more may come
    EXPECT_EQ(outcomes.get(), expected);
    // The replies alone would not show the order in which the server received the calls; its own
    // record must match as well.
    EXPECT_EQ(server.recorder->seen(), expected);
    ASSERT_TRUE(connection->peer());
    EXPECT_EQ(connection->peer()->pid, ::getpid());
    connection->invalidate();
    // Invalidating the client's end is what makes the server record the close, on its own thread,
    // hence the wait.
    EXPECT_TRUE(eventually([&] { return server.recorder->seen().back() == "closed"; }));
}

TEST(XPCEndpoint, SynchronousCallsWaitForTheirReplyAndEndAtTheLimit) {
    Server server;
    auto connection = Connection::toEndpoint(server.listener->endpoint());
    connection->resume();
    std::vector<std::string> outcomes;  // only the calling thread and the connection's thread, in turn
    auto proxy = connection->synchronousRemoteObjectProxy(
        2.0, [&](const Error& e) { outcomes.push_back(e.domain + " " + std::to_string(e.code)); });
    proxy->statusWithReply([&](FanControlWire::Bytes data) { outcomes.push_back(text(data)); });
    EXPECT_EQ(outcomes, std::vector<std::string>{"status"});

    // From here the recorder keeps its replies back, so the next call can end only by its own
    // limit of 0.2 s. The bound of 2 s below leaves room for a slow machine and still lies no
    // higher than the first proxy's limit.
    server.recorder->holdReplies = true;
    auto quick = connection->synchronousRemoteObjectProxy(
        0.2, [&](const Error& e) { outcomes.push_back(e.domain + " " + std::to_string(e.code)); });
    const auto start = std::chrono::steady_clock::now();
    quick->statusWithReply([&](FanControlWire::Bytes data) { outcomes.push_back(text(data)); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1], std::string(posixErrorDomain) + " " + std::to_string(ETIMEDOUT));
    // The late reply finds its call ended: it runs nothing.
    server.recorder->releaseAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(outcomes.size(), 2u);
    connection->invalidate();
}

TEST(XPCEndpoint, APeerFailingTheServersRequirementReachesNothing) {
    // The test program is signed as app.calvane.tests.XPC, not as the application.
    Server server(FanControlIdentity::appRequirement());
    auto connection = Connection::toEndpoint(server.listener->endpoint());
    std::atomic<int> invalidations{0};
    connection->setInvalidationHandler([&] { ++invalidations; });
    connection->resume();
    std::optional<Error> error;
    bool replied = false;
    // The call returns only once it has ended, so both variables can be read right after it
    // without a lock.
    connection->synchronousRemoteObjectProxy(2.0, [&](const Error& e) { error = e; })->apply(FanControlWire::Bytes{'{', '}'}, [&](auto) {
        replied = true;
    });
    EXPECT_FALSE(replied);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, cocoaErrorDomain);
    EXPECT_EQ(error->code, connectionInvalid);
    EXPECT_TRUE(eventually([&] { return invalidations == 1; }));
    // The whole record is the refusal: the apply sent above must not appear, not even after it.
    EXPECT_EQ(server.recorder->seen(), std::vector<std::string>{"refused"});

    // The program's own designated requirement admits it.
    const auto own = codesign::designatedRequirementOfSelf();
    ASSERT_TRUE(own);
    Server admitting(*own);
    auto admitted = Connection::toEndpoint(admitting.listener->endpoint());
    admitted->resume();
    replied = false;
    admitted->synchronousRemoteObjectProxy(2.0, [](const Error&) {})->statusWithReply([&](auto) { replied = true; });
    EXPECT_TRUE(replied);
    admitted->invalidate();
}

TEST(XPCEndpoint, APeerThatFailedTheRequirementGetsNothingEvenWhenTheDelegateGoesOn) {
    // A delegate that ignores the check's answer and exports, resumes and accepts anyway.
    struct Careless : ListenerDelegate {
        std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
        bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) override {
            // The answer is dropped on purpose. The failed check itself must keep the connection
            // shut, whatever the delegate does afterwards.
            connection->setCodeSigningRequirement(FanControlIdentity::appRequirement());
            connection->setExportedObject(recorder);
            connection->resume();
            return true;
        }
    };
    auto careless = std::make_shared<Careless>();
    auto listener = Listener::anonymous();
    listener->setDelegate(careless);
    listener->resume();
    auto connection = Connection::toEndpoint(listener->endpoint());
    connection->resume();
    const auto error = statusCallError(*connection);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, connectionInvalid);
    // The recorder is the exported object here, so an empty record means that the status call
    // never reached it.
    EXPECT_TRUE(careless->recorder->seen().empty());
    listener->invalidate();
}

TEST(XPCEndpoint, AServerFailingTheClientsRequirementGets4102BeforeAnyCall) {
    Server server;
    auto connection = Connection::toEndpoint(server.listener->endpoint());
    // This time the client checks the server, which is this test program and not the helper. The
    // error then has its own code, 4102, where a refusal by the server gives the general 4099.
    connection->setCodeSigningRequirement(FanControlIdentity::helperRequirement());
    std::atomic<int> invalidations{0};
    connection->setInvalidationHandler([&] { ++invalidations; });
    connection->resume();
    const auto error = statusCallError(*connection);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, cocoaErrorDomain);
    EXPECT_EQ(error->code, codeSigningRequirementFailure);
    EXPECT_TRUE(eventually([&] { return invalidations == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An empty record passes too: the server may or may not have noted a close, but anything else
    // would be a call.
    for (const auto& event : server.recorder->seen()) EXPECT_EQ(event, "closed");  // no call arrived
}

TEST(XPCEndpoint, InvalidatingEndsPendingCallsAndRunsTheHandlerOnce) {
    Server server;
    server.recorder->holdReplies = true;
    auto connection = Connection::toEndpoint(server.listener->endpoint());
    std::atomic<int> invalidations{0}, interruptions{0};
    connection->setInvalidationHandler([&] { ++invalidations; });
    connection->setInterruptionHandler([&] { ++interruptions; });
    connection->resume();
    Outcomes outcomes;
    connection->remoteObjectProxy([&](const Error& e) { outcomes.add("error " + std::to_string(e.code)); })
        ->statusWithReply([&](auto) { outcomes.add("reply"); });
    // Waits until the server holds the call, so that the invalidation below meets a call in flight
    // and not one still on its way.
    ASSERT_TRUE(eventually([&] { return server.recorder->heldCount() == 1; }));
    connection->invalidate();
    connection->invalidate();
    ASSERT_TRUE(eventually([&] { return invalidations == 1; }));
    // Read without waiting, right after the handler was seen to run: the pending call must have
    // had its error by then.
    EXPECT_EQ(outcomes.get(), std::vector<std::string>{"error 4099"});
    // Calls on an invalid connection end at once with an error.
    connection->remoteObjectProxy([&](const Error& e) { outcomes.add("error " + std::to_string(e.code)); })->statusWithReply([](auto) {});
    // Again there is no wait, since the error must have been delivered before the call returned.
    EXPECT_EQ(outcomes.get().size(), 2u);
    server.recorder->releaseAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(invalidations, 1);
    // Ending the connection from this side counts as an invalidation only; an interruption means
    // that the other side went away.
    EXPECT_EQ(interruptions, 0);
}

TEST(XPCEndpoint, AnInvalidatedListenerRefusesNewConnections) {
    // Held by pointer so that the server can be destroyed halfway through, while the endpoint
    // taken from it lives on.
    auto server = std::make_unique<Server>();
    const Endpoint endpoint = server->listener->endpoint();
    EXPECT_TRUE(endpoint);
    server.reset();
    EXPECT_FALSE(endpoint);
    // A connection can still be made from a dead endpoint; the failure shows only when it is used,
    // as an error for the call and one run of the handler.
    auto connection = Connection::toEndpoint(endpoint);
    std::atomic<int> invalidations{0};
    connection->setInvalidationHandler([&] { ++invalidations; });
    connection->resume();
    const auto error = statusCallError(*connection);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, connectionInvalid);
    EXPECT_TRUE(eventually([&] { return invalidations == 1; }));
}

}  // namespace
}  // namespace calvane::xpc::test

/*
 * Tests how connections are admitted, numbered, closed and tied to the fan control service. Two
 * kinds of connection are used: a recording fake, whose handlers the tests fire by hand, and real
 * XPC connections to an anonymous listener in the same process. Queues, waits and the watchdog run
 * in real time here, so the configuration uses short intervals, and state owned by the service is
 * read on its queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "CalvaneHelper/FakeFans.hpp"
#include "CalvaneHelper/HelperListener.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"

using namespace calvane;

namespace {

// A serving-side connection that only records what the delegate does with it.
class RecordingConnection final : public xpc::Connection {
public:
    bool meetsRequirement = true;
    std::string requirement;
    std::shared_ptr<CalvaneFanControlHelper> exported;
    std::function<void()> interruption, invalidation;
    bool resumed = false;
    // Counted, not flagged, so that a second close would show. invalidate() does not fire the
    // stored handler; the service regards the connection as open until a test calls it.
    int invalidations = 0;

    bool setCodeSigningRequirement(std::string r) override {
        requirement = std::move(r);
        return meetsRequirement;
    }
    void setExportedObject(std::shared_ptr<CalvaneFanControlHelper> object) override { exported = std::move(object); }
    void setInterruptionHandler(std::function<void()> h) override { interruption = std::move(h); }
    void setInvalidationHandler(std::function<void()> h) override { invalidation = std::move(h); }
    void resume() override { resumed = true; }
    void invalidate() override { ++invalidations; }
    std::optional<xpc::Peer> peer() const override { return std::nullopt; }
    std::shared_ptr<CalvaneFanControlHelper> remoteObjectProxy(std::function<void(const xpc::Error&)>) override {
        return nullptr;
    }
    std::shared_ptr<CalvaneFanControlHelper> synchronousRemoteObjectProxy(double,
                                                                          std::function<void(const xpc::Error&)>) override {
        return nullptr;
    }
};

class HelperListenerTest : public ::testing::Test {
protected:
    HelperListenerTest() { queue->sync([&] { service->start(); }); }

    // Sends one request and waits up to 5 s for the reply, then 20 ms more so that a duplicate
    // reply shows in the count. With no reply or an undecodable one it returns a default status,
    // which leaves the caller's own expectations to fail.
    FanControlStatus call(const std::shared_ptr<CalvaneFanControlHelper>& proxy,
                          const std::function<void(CalvaneFanControlHelper&, CalvaneFanControlHelper::Reply)>& send,
                          int* replies = nullptr) {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<FanControlWire::Bytes> bytes;
        int count = 0;
        send(*proxy, [&](FanControlWire::Bytes b) {
            std::lock_guard lock(mutex);
            bytes = std::move(b);
            ++count;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        done.wait_for(lock, std::chrono::seconds(5), [&] { return bytes.has_value(); });
        // Held through the sleep, the lock would block a second reply's callback and hide it from
        // the count.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second reply would come now
        if (replies) *replies = count;
        if (!bytes) return {};
        return FanControlWire::decode<FanControlStatus>(*bytes).value_or(FanControlStatus{});
    }
    std::set<int64_t> open() {
        return queue->sync([&] { return service->connections(); });
    }

    // Members are initialised in this order and depend on it: the dispatch takes the main queue,
    // the control queue comes from the dispatch, and the service takes the dispatch, queue and
    // fans.
    std::shared_ptr<dispatch::AsioMainQueue> mainQueue = std::make_shared<dispatch::AsioMainQueue>();
    dispatch::SystemDispatch dispatch{mainQueue};
    std::shared_ptr<dispatch::Queue> queue = dispatch.makeQueue("app.calvane.helper.control");
    std::shared_ptr<FakeFans> fans = std::make_shared<FakeFans>();
    std::shared_ptr<FanControlService> service =
        FanControlService::make(dispatch, queue, fans, FanControlEngine::Configuration{1.0, 95, 0.3, 1.0, true}, 0.1,
                                dispatch::SystemDispatch::uptime);
};

}  // namespace

// The requirement is set first, and a false result ends admission before anything is exported,
// resumed or registered with the service.
TEST_F(HelperListenerTest, APeerThatFailsTheRequirementIsNeverCounted) {
    HelperListenerDelegate delegate(service, "identifier \"app.calvane.Calvane\"");
    auto refused = std::make_shared<RecordingConnection>();
    refused->meetsRequirement = false;
    EXPECT_FALSE(delegate.shouldAcceptNewConnection(refused));
    EXPECT_EQ(refused->requirement, "identifier \"app.calvane.Calvane\"");
    EXPECT_FALSE(refused->exported);
    EXPECT_FALSE(refused->resumed);
    EXPECT_TRUE(open().empty());
}

TEST_F(HelperListenerTest, ConnectionsGetDistinctIdsAndCloseOnceWhateverHandlersFire) {
    HelperListenerDelegate delegate(service, "r");
    auto a = std::make_shared<RecordingConnection>(), b = std::make_shared<RecordingConnection>();
    ASSERT_TRUE(delegate.shouldAcceptNewConnection(a));
    ASSERT_TRUE(delegate.shouldAcceptNewConnection(b));
    EXPECT_TRUE(a->resumed);
    const auto idA = std::static_pointer_cast<HelperConnection>(a->exported)->id();
    const auto idB = std::static_pointer_cast<HelperConnection>(b->exported)->id();
    EXPECT_NE(idA, idB);
    EXPECT_EQ(open(), (std::set<int64_t>{idA, idB}));

    EXPECT_EQ(call(a->exported, [](auto& p, auto r) {
                  p.apply(FanControlWire::encode(FanControlRequest{FanControlMode::fullSpeed}), r);
              }).session,
              1u);
    // Capture begins after the hold, so it sees the lines the close causes. Both handlers fire for
    // one connection, yet one disconnect is logged.
    LogCapture capture;
    a->interruption();
    a->invalidation();
    // An empty sync waits for work already queued, so the close has been handled before the
    // checks.
    queue->sync([] {});
    EXPECT_EQ(open(), std::set<int64_t>{idB});
    int disconnects = 0;
    for (const auto& e : capture.entries()) disconnects += e.message == "The app that held the fans disconnected";
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(fans->held);
}

TEST_F(HelperListenerTest, TheServiceClosesAnIdleConnectionThroughItsConnection) {
    HelperListenerDelegate delegate(service, "r");
    auto connection = std::make_shared<RecordingConnection>();
    ASSERT_TRUE(delegate.shouldAcceptNewConnection(connection));
    const auto closeIdle = [&](double limit) {
        queue->sync([&] {
            service->connectionIdleLimit = limit;
            service->closeIdleConnections();
        });
    };
    closeIdle(3600);
    EXPECT_EQ(connection->invalidations, 0);
    // With a limit of 0 the connection counts as idle at once, whereas 3600 s spared it.
    closeIdle(0);
    EXPECT_EQ(connection->invalidations, 1);
    closeIdle(0);
    EXPECT_EQ(connection->invalidations, 1);  // once, until its handlers report the close
    EXPECT_EQ(open().size(), 1u);
    connection->invalidation();
    queue->sync([] {});
    EXPECT_TRUE(open().empty());
}

TEST_F(HelperListenerTest, OnlyTheControllersHeartbeatsCountOverRealConnections) {
    // Both ends are this program, so its own designated requirement is one the peers satisfy. An
    // unsigned build has none, and the test skips.
    const auto self = codesign::designatedRequirementOfSelf();
    if (!self) GTEST_SKIP() << "this test program is not signed";
    auto delegate = std::make_shared<HelperListenerDelegate>(service, *self);
    auto listener = xpc::Listener::anonymous();
    listener->setDelegate(delegate);
    listener->resume();
    auto a = xpc::Connection::toEndpoint(listener->endpoint()), b = xpc::Connection::toEndpoint(listener->endpoint());
    a->resume();
    b->resume();
    const auto errors = [](const xpc::Error& e) { ADD_FAILURE() << e.domain << " " << e.code; };
    auto proxyA = a->remoteObjectProxy(errors), proxyB = b->remoteObjectProxy(errors);

    int replies = 0;
    const auto held = call(proxyA, [](auto& p, auto r) {
        p.apply(FanControlWire::encode(FanControlRequest{FanControlMode::fullSpeed}), r);
    }, &replies);
    EXPECT_EQ(replies, 1);
    ASSERT_EQ(held.session, 1u);
    EXPECT_EQ(open().size(), 2u);

    // B's heartbeats do not feed the 1 s watchdog.
    for (int i = 0; i < 8; ++i) {
        call(proxyB, [&](auto& p, auto r) { p.heartbeat(held.session, r); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto status = call(proxyA, [](auto& p, auto r) { p.statusWithReply(r); });
    EXPECT_EQ(status.mode, FanControlMode::automatic);
    ASSERT_TRUE(status.lastRevert);
    EXPECT_EQ(status.lastRevert->reason, RevertReason::watchdog);

    // A's keep the hold; a malformed request is answered once, with the refusal.
    const auto again = call(proxyA, [](auto& p, auto r) {
        p.apply(FanControlWire::encode(FanControlRequest{FanControlMode::fullSpeed}), r);
    });
    // The same rhythm from A keeps the gap between beats far below 1 s, so the hold outlives the
    // watchdog period.
    for (int i = 0; i < 8; ++i) {
        call(proxyA, [&](auto& p, auto r) { p.heartbeat(again.session, r); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A lone brace is incomplete JSON. The refusal comes with the current status, so full speed
    // shows that the bad request left the hold in place.
    status = call(proxyA, [](auto& p, auto r) { p.apply(FanControlWire::Bytes{'{'}, r); }, &replies);
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(status.refusal, FanControlRefusal::invalidRequest);
    EXPECT_EQ(status.mode, FanControlMode::fullSpeed);

    a->invalidate();
    b->invalidate();
    // Invalidation is reported asynchronously, so this polls for up to about 2 s. With A gone, its
    // hold must be gone too.
    for (int i = 0; i < 100 && !open().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(open().empty());
    EXPECT_FALSE(queue->sync([&] { return fans->held.has_value(); }));
    listener->invalidate();
}

TEST_F(HelperListenerTest, AnUnsignedOrOtherwiseSignedPeerCannotReachTheService) {
    // The requirement names another identifier, so this program fails it whether it is signed or
    // not, and the test needs no skip.
    auto delegate = std::make_shared<HelperListenerDelegate>(service, FanControlIdentity::requirement("app.calvane.Other"));
    auto listener = xpc::Listener::anonymous();
    listener->setDelegate(delegate);
    listener->resume();
    auto connection = xpc::Connection::toEndpoint(listener->endpoint());
    connection->resume();
    std::optional<xpc::Error> error;
    bool replied = false;
    // The synchronous proxy lets the test read error and replied right after apply returns, with
    // no lock or wait.
    auto proxy = connection->synchronousRemoteObjectProxy(2.0, [&](const xpc::Error& e) { error = e; });
    proxy->apply(FanControlWire::encode(FanControlRequest{FanControlMode::fullSpeed}),
                 [&](FanControlWire::Bytes) { replied = true; });
    EXPECT_FALSE(replied);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, xpc::connectionInvalid);
    EXPECT_TRUE(open().empty());
    EXPECT_FALSE(queue->sync([&] { return fans->held.has_value(); }));
    connection->invalidate();
    listener->invalidate();
}

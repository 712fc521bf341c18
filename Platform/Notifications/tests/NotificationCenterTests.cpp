/*
 * Runs NotificationCenter against a fake server on a private bus, so the calls and signals really
 * travel over D-Bus. The fixture puts the server and the center on separate connections; post()
 * sends a request and runs the event loop until its completion is called. The fake records the
 * arguments it was given and hands out predictable ids, which the tests then use in signals of
 * their own. Handler calls collect in `actions`.
 */
#include <gtest/gtest.h>

#include <QDBusContext>
#include <QDBusMessage>
#include <QVariantMap>

#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Testing/QtTesting.hpp"

using namespace calvane;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A notification server that records what it is asked and answers like a real one.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The arguments of one Notify call, without the icon, which the fake drops.
    struct Call {
        QString app;
        uint replacesId;
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Call> calls;
    bool refuse = false;
    // Starts without "body-markup", so bodies are expected unescaped until a test adds it.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};

public slots:
    uint Notify(const QString& app, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        calls.push_back({app, replacesId, summary, body, actions, hints, timeout});
        // The call has been recorded by now, so refused posts count in `calls` too.
        if (refuse) {
            sendErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Refused"), QStringLiteral("quiet hours"));
            // QtDBus ignores the returned value once an error reply has been sent.
            return 0;
        }
        // Replacing keeps the id; otherwise ids count up from 41, since lastId starts at 40. The
        // tests rely on these numbers.
        return replacesId != 0 ? replacesId : ++lastId;
    }
    QStringList GetCapabilities() { return capabilities; }
    void CloseNotification(uint) {}

private:
    uint lastId = 40;
};

class NotificationCenterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureCoreApplication(); }

    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(server.registerObject(kPath, &fake, QDBusConnection::ExportAllSlots));
        // The name is claimed last, so that whoever finds the service also finds the object behind
        // it.
        ASSERT_TRUE(server.registerService(kService));
        center.setActionHandler([this](const std::string& identifier, const std::string& key) {
            actions.emplace_back(identifier, key);
        });
    }

    // Posts and waits for the server's answer.
    std::optional<NotificationError> post(const std::string& identifier, const std::string& body = "Fans at 3,000 RPM.") {
        bool done = false;
        std::optional<NotificationError> result;
        center.add({identifier, "Builder is spinning up your fans", body},
                   [&](std::optional<NotificationError> error) {
                       result = std::move(error);
                       done = true;
                   });
        // The answer needs the event loop of this thread, which also serves the fake, so a plain
        // blocking wait would never end.
        EXPECT_TRUE(test::waitUntil([&] { return done; }));
        return result;
    }

    // The connection given as `from` decides the sender the bus stamps on the signal; path and
    // interface match what the center subscribes to.
    static void emitSignal(QDBusConnection& from, const char* name, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QString::fromLatin1(name));
        signal.setArguments(arguments);
        from.send(signal);
    }

    // Declaration order matters: the connections need the bus, and the center needs its
    // connection. Destruction runs the other way, with the bus last.
    test::PrivateBus bus;
    QDBusConnection server = bus.connect();
    QDBusConnection client = bus.connect();
    FakeNotificationServer fake;
    NotificationCenter center{client, QStringLiteral("Calvane")};
    std::vector<std::pair<std::string, std::string>> actions;
};

TEST_F(NotificationCenterTest, PostsWithDefaultActionAndReplacesByIdentifier) {
    EXPECT_EQ(post("6F1C0A32-0000-4000-8000-000000000001"), std::nullopt);
    ASSERT_EQ(fake.calls.size(), 1u);
    const auto& first = fake.calls[0];
    EXPECT_EQ(first.app, "Calvane");
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, "Builder is spinning up your fans");
    EXPECT_EQ(first.body, "Fans at 3,000 RPM.");
    ASSERT_EQ(first.actions.size(), 2u);
    EXPECT_EQ(first.actions[0], "default");
    EXPECT_EQ(first.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    EXPECT_EQ(first.timeout, -1);

    post("6F1C0A32-0000-4000-8000-000000000001");  // same identifier: replaces the shown one
    post("6F1C0A32-0000-4000-8000-000000000002");
    ASSERT_EQ(fake.calls.size(), 3u);
    // The first post got id 41, so posting under its identifier again names 41; the other
    // identifier is unknown and sends 0.
    EXPECT_EQ(fake.calls[1].replacesId, 41u);
    EXPECT_EQ(fake.calls[2].replacesId, 0u);

    // Once the server reports it closed, the identifier posts a new notification.
    emitSignal(server, "NotificationClosed", {41u, 2u});
    // Signals from one connection arrive in order. The close of 41 is handled first, so this
    // action finds no entry and is dropped, while 42 still belongs to the second identifier.
    emitSignal(server, "ActionInvoked", {41u, QStringLiteral("default")});
    emitSignal(server, "ActionInvoked", {42u, QStringLiteral("default")});
    // The action on 42 was sent last, so once it shows up the two earlier signals have been
    // handled as well.
    ASSERT_TRUE(test::waitUntil([&] { return !actions.empty(); }));
    post("6F1C0A32-0000-4000-8000-000000000001");
    // The close removed 41 from the map, so there is nothing left to replace.
    EXPECT_EQ(fake.calls[3].replacesId, 0u);
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, std::string>>{{"6F1C0A32-0000-4000-8000-000000000002", "default"}}));
}

// An application's name may hold "&" or "<": servers that read the body as markup get it
// escaped, the others get it as it is.
TEST_F(NotificationCenterTest, BodyIsEscapedForServersThatReadMarkup) {
    const std::string body = "Fans at 3,000 RPM. R&D <b>Tools</b> accounts for 43% of the recent heat.";
    post("A", body);
    // Takes effect on the next post because the center asks for the capabilities each time.
    fake.capabilities << QStringLiteral("body-markup");
    post("B", body);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].body.toStdString(), body);
    EXPECT_EQ(fake.calls[1].body.toStdString(),
              "Fans at 3,000 RPM. R&amp;D &lt;b&gt;Tools&lt;/b&gt; accounts for 43% of the recent heat.");
    // Only the body is treated as markup; the title is sent as given.
    EXPECT_EQ(fake.calls[1].summary, "Builder is spinning up your fans");
}

TEST_F(NotificationCenterTest, ReportsActionsOnlyFromTheServerForOurNotifications) {
    post("A");
    // A connection that doesn't own the service name. It sends the valid id 41, so only the sender
    // can be the reason the signal is ignored.
    QDBusConnection impostor = bus.connect();
    emitSignal(impostor, "ActionInvoked", {41u, QStringLiteral("default")});
    test::roundTrip(impostor);  // the signal above has been routed
    emitSignal(server, "ActionInvoked", {99u, QStringLiteral("default")});  // not one of ours
    emitSignal(server, "ActionInvoked", {41u, QStringLiteral("default")});
    ASSERT_TRUE(test::waitUntil([&] { return !actions.empty(); }));
    // One entry, though three signals were sent. The genuine one went last, so the other two have
    // already had their chance.
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, std::string>>{{"A", "default"}}));
}

TEST_F(NotificationCenterTest, ReportsFailures) {
    fake.refuse = true;
    const auto refused = post("A");
    ASSERT_TRUE(refused.has_value());
    // The center joins the error's name and its message, so the server's own words are in there.
    EXPECT_NE(refused->message.find("quiet hours"), std::string::npos);

    // With no owner for the name, the bus itself answers with an error.
    server.unregisterService(kService);
    EXPECT_TRUE(post("B").has_value());

    NotificationCenter unconnected(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("none")),
                                   QStringLiteral("Calvane"));
    std::optional<NotificationError> error;
    // Without a bus the completion runs inside add(), so there is no waiting here.
    unconnected.add({"C", "t", "b"}, [&](std::optional<NotificationError> e) { error = std::move(e); });
    EXPECT_TRUE(error.has_value());
    // QtDBus keeps a named connection until it is disconnected by that name.
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

}  // namespace

#include "NotificationCenterTests.moc"

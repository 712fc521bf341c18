/*
 * Reads and operates another program's user interface through the accessibility bus, as a test
 * needs. A caller first connects to that bus, then searches the tree from the registry's root
 * through the named application down to its nodes, and may press a node it found. Each node is a
 * service name plus an object path, and every step is a blocking D-Bus call. A failed call gives
 * an empty or false result, not an error.
 */
#include "Calvane/CalvaneApp/testing/Accessibility.hpp"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace calvane::test {

// Waits at most 2000 ms. A timeout or refusal also comes back as a message, of the error type,
// which is why callers check for ReplyMessage before reading arguments.
QDBusMessage accessibleCall(QDBusConnection& bus, const AccessibleNode& node, const QString& interface,
                            const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 2000);
}

// Properties.Get wraps its value in a D-Bus variant, hence the double unwrapping. An empty result
// may mean either a failed call or a node without a name.
QString accessibleName(QDBusConnection& bus, const AccessibleNode& node) {
    const QDBusMessage reply =
        accessibleCall(bus, node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                       {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

std::vector<AccessibleNode> accessibleChildren(QDBusConnection& bus, const AccessibleNode& node) {
    std::vector<AccessibleNode> nodes;
    const QDBusMessage reply =
        accessibleCall(bus, node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return nodes;
    // Must stay const: on a non-const QDBusArgument, beginStructure() selects the overload for
    // writing. The reply is an array of (service, path) structures, read strictly in that order.
    const QDBusArgument array = reply.arguments().at(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString service;
        QDBusObjectPath path;
        array.beginStructure();
        array >> service >> path;
        array.endStructure();
        nodes.push_back({service, path.path()});
    }
    array.endArray();
    return nodes;
}

namespace {

// Visits the nodes under `application` breadth first (at most 2000) until `visit` answers true.
template <class Visit>
void visitAccessible(QDBusConnection& bus, const QString& application, Visit visit) {
    const AccessibleNode root{QStringLiteral("org.a11y.atspi.Registry"),
                              QStringLiteral("/org/a11y/atspi/accessible/root")};
    for (const AccessibleNode& app : accessibleChildren(bus, root)) {
        // Applications sharing the name are walked in turn, each with its own limit of 2000,
        // unless a visit ends the search.
        if (accessibleName(bus, app) != application) continue;
        std::vector<AccessibleNode> pending = accessibleChildren(bus, app);
        // Goes by index because the push_back below may reallocate the vector. Nodes already seen
        // are not recognised, so the limit is also what ends the walk if the tree refers back to
        // itself.
        for (std::size_t i = 0; i < pending.size() && i < 2000; ++i) {
            if (visit(pending[i])) return;
            for (const AccessibleNode& child : accessibleChildren(bus, pending[i])) pending.push_back(child);
        }
    }
}

}  // namespace

std::vector<AccessibleNode> accessibleNodes(QDBusConnection& bus, const QString& application) {
    std::vector<AccessibleNode> nodes;
    visitAccessible(bus, application, [&](const AccessibleNode& node) {
        nodes.push_back(node);
        return false;
    });
    return nodes;
}

QStringList accessibleNames(QDBusConnection& bus, const QString& application) {
    QStringList names;
    // Names are asked for only after the walk, one more call per node; a node that has gone by
    // then adds an empty string.
    for (const AccessibleNode& node : accessibleNodes(bus, application)) names << accessibleName(bus, node);
    return names;
}

std::optional<AccessibleNode> findAccessible(QDBusConnection& bus, const QString& application, const QString& name) {
    std::optional<AccessibleNode> found;
    // Stops at the first match, so within one application a node nearer the top wins over a deeper
    // one of the same name.
    visitAccessible(bus, application, [&](const AccessibleNode& node) {
        if (accessibleName(bus, node) == name) found = node;
        return found.has_value();
    });
    return found;
}

bool pressAccessible(QDBusConnection& bus, const AccessibleNode& node) {
    const QString action = QStringLiteral("org.a11y.atspi.Action");
    const QDBusMessage count = accessibleCall(bus, node, QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("Get"), {action, QStringLiteral("NActions")});
    if (count.type() != QDBusMessage::ReplyMessage || count.arguments().isEmpty()) return false;
    const int actions = count.arguments().at(0).value<QDBusVariant>().variant().toInt();
    int chosen = -1;
    // The wanted names form the outer loop, so preference beats position: with Toggle at index 0
    // and Press at index 1, 1 is chosen. Once chosen is set, the inner condition keeps later names
    // from replacing it.
    for (const char* wanted : {"Press", "Toggle", "Click"})
        for (int i = 0; i < actions && chosen < 0; ++i) {
            const QDBusMessage name = accessibleCall(bus, node, action, QStringLiteral("GetName"), {i});
            if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty() &&
                name.arguments().at(0).toString().compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
                chosen = i;
        }
    if (chosen < 0) return false;
    const QDBusMessage done = accessibleCall(bus, node, action, QStringLiteral("DoAction"), {chosen});
    // DoAction's own boolean answer counts as well: a call that arrives but is declined gives
    // false.
    return done.type() == QDBusMessage::ReplyMessage && !done.arguments().isEmpty() &&
           done.arguments().at(0).toBool();
}

QDBusConnection connectToAccessibilityBus(const QString& sessionBusAddress, const QString& connectionName) {
    // Qt keeps connections by name for the whole process, so the short-lived session connection
    // needs a name different from the one returned.
    const QString sessionName = connectionName + QStringLiteral("-session");
    QString address;
    {
        // Confined to this block so that its reference is gone before disconnectFromBus; while a
        // QDBusConnection object remains, Qt keeps the connection open.
        QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress, sessionName);
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress"));
        const QDBusMessage reply = session.call(message, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            address = reply.arguments().at(0).toString();
    }
    QDBusConnection::disconnectFromBus(sessionName);
    return QDBusConnection::connectToBus(address, connectionName);
}

}  // namespace calvane::test

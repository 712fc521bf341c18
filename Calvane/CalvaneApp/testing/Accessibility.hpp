// For end-to-end tests: the accessibility tree that applications publish over AT-SPI, read
// and pressed from the test, as assistive technologies do.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace calvane::test {

// One node of the tree: the bus name of its application and its object path.
struct AccessibleNode {
    QString service;
    QString path;
};

QDBusMessage accessibleCall(QDBusConnection& bus, const AccessibleNode& node, const QString& interface,
                            const QString& method, const QVariantList& arguments = {});
QString accessibleName(QDBusConnection& bus, const AccessibleNode& node);
std::vector<AccessibleNode> accessibleChildren(QDBusConnection& bus, const AccessibleNode& node);

// Every node under the application named `application`, breadth first (at most 2000).
std::vector<AccessibleNode> accessibleNodes(QDBusConnection& bus, const QString& application);
// Their names.
QStringList accessibleNames(QDBusConnection& bus, const QString& application);
// The first node of `application` named `name`.
std::optional<AccessibleNode> findAccessible(QDBusConnection& bus, const QString& application, const QString& name);

// Performs the node's press (or toggle, or click) action; answers whether it was done.
bool pressAccessible(QDBusConnection& bus, const AccessibleNode& node);

// A connection named `connectionName` to the accessibility bus announced on the session bus
// at `sessionBusAddress` (org.a11y.Bus); not connected when there is none.
QDBusConnection connectToAccessibilityBus(const QString& sessionBusAddress, const QString& connectionName);

}  // namespace calvane::test

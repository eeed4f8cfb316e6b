/*
 * Plays the desktop panel's part on the session bus, so that a test can see and use a tray icon
 * without a real panel. Items register themselves by a D-Bus call and are kept as service and path
 * in one string; the queries then address the first of them. Properties, icon and menu are fetched
 * afresh on each query, so they show the item's current state. Clicking looks an entry up by its
 * label and sends its id back to the item.
 */
#include "support/status_notifier_host.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace zantrel::test {

namespace {

// A connection name of its own gives the host a bus connection apart from the application's shared
// one, so the two talk as separate clients even within one process.
const QString connectionName = QStringLiteral("tray-host");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// A layout is (ia{sv}av), each child a variant holding a layout of its own; read here as a
// panel reads it, without the application's types.
void readLayout(const QDBusArgument &argument, QList<StatusNotifierHost::MenuEntry> &entries, bool isRoot)
{
    StatusNotifierHost::MenuEntry entry;
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    // The root only holds the top level and is no entry itself. An entry is added before its
    // children, so a root with entries 1 and 3, where 1 contains 2, gives 1, 2, 3.
    if (!isRoot) {
        entries.append(entry);
    }
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // The child's structure arrives still marshalled as a QDBusArgument, so the same function
        // can read it at any depth.
        readLayout(child.variant().value<QDBusArgument>(), entries, false);
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

// Calls wait with the event loop running, so that an item of the test's own process answers.
StatusNotifierHost::StatusNotifierHost()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
    // As a panel does: the register first, then its own name as the host listed there.
    m_started = m_bus.isConnected()
                && m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                        QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals
                                            | QDBusConnection::ExportAllProperties)
                && m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
                && m_bus.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid()));
}

StatusNotifierHost::~StatusNotifierHost()
{
    // Takes the name out of Qt's list of connections; otherwise a later host in this process would
    // be handed this same connection again.
    QDBusConnection::disconnectFromBus(connectionName);
}

void StatusNotifierHost::RegisterStatusNotifierItem(const QString &serviceOrPath)
{
    // An item names its service, or only its path on the caller's connection.
    const QString item = serviceOrPath.startsWith(u'/') ? message().service() + serviceOrPath
                                                        : serviceOrPath + QStringLiteral("/StatusNotifierItem");
    // The path /StatusNotifierItem from the caller :1.42 is kept as :1.42/StatusNotifierItem, so
    // the first slash separates service and path in both forms.
    m_items.append(item);
    Q_EMIT StatusNotifierItemRegistered(item);
}

// Accepted and ignored: this object is the only host, and its presence is not tracked here.
void StatusNotifierHost::RegisterStatusNotifierHost(const QString &) {}

QString StatusNotifierHost::itemService() const
{
    // Gives an empty string while no item has registered, so the service is then empty too.
    const QString item = m_items.value(0);
    return item.left(item.indexOf(u'/'));
}

QString StatusNotifierHost::itemPath() const
{
    const QString item = m_items.value(0);
    // Keeps the slash, which a D-Bus object path has to start with.
    return item.mid(item.indexOf(u'/'));
}

QVariantMap StatusNotifierHost::itemProperties()
{
    QDBusMessage getAll = QDBusMessage::createMethodCall(itemService(), itemPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("GetAll"));
    getAll << itemInterface;
    const QDBusReply<QVariantMap> reply = m_bus.call(getAll, QDBus::BlockWithGui);
    // An error or a timeout looks the same as an item without properties: an empty map.
    return reply.isValid() ? reply.value() : QVariantMap();
}

QList<StatusNotifierHost::IconImage> StatusNotifierHost::itemIcon(const QString &property)
{
    QList<IconImage> images;
    const auto argument = itemProperties().value(property).value<QDBusArgument>();
    // The property is an array of structures, one for each size of the icon. Fields have to be
    // read in the order they were sent: width, height, then pixel bytes.
    argument.beginArray();
    while (!argument.atEnd()) {
        IconImage image;
        argument.beginStructure();
        argument >> image.width >> image.height >> image.pixels;
        argument.endStructure();
        images.append(image);
    }
    argument.endArray();
    return images;
}

QString StatusNotifierHost::menuPath()
{
    // The property has the D-Bus type object path, so it is unpacked as one and not as a string.
    return itemProperties().value(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

QList<StatusNotifierHost::MenuEntry> StatusNotifierHost::menu()
{
    QDBusMessage getLayout = QDBusMessage::createMethodCall(itemService(), menuPath(), menuInterface, QStringLiteral("GetLayout"));
    // Starts at the root, 0, with no depth limit, -1; the empty list asks for all properties of
    // the entries.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage reply = m_bus.call(getLayout, QDBus::BlockWithGui);
    QList<MenuEntry> entries;
    // The reply carries a revision number and then the layout; just the second is needed. Any
    // other reply leaves the list empty.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2) {
        readLayout(reply.arguments().at(1).value<QDBusArgument>(), entries, true);
    }
    return entries;
}

std::optional<StatusNotifierHost::MenuEntry> StatusNotifierHost::find(const QString &label)
{
    for (const MenuEntry &entry : menu()) {
        // Submenu entries are searched too, and of several with the same label the first in menu
        // order is taken.
        if (entry.properties.value(QStringLiteral("label")).toString() == label) {
            return entry;
        }
    }
    return std::nullopt;
}

QVariantMap StatusNotifierHost::entry(const QString &label)
{
    const auto found = find(label);
    // A found entry has at least its label, so for a label that is not empty, an empty map means
    // there is no such entry.
    return found ? found->properties : QVariantMap();
}

bool StatusNotifierHost::click(const QString &label)
{
    // Looked up anew for each click, since the item may have rebuilt its menu and given out other
    // ids.
    const auto found = find(label);
    if (!found) {
        return false;
    }
    QDBusMessage event = QDBusMessage::createMethodCall(itemService(), menuPath(), menuInterface, QStringLiteral("Event"));
    // The wrappers fix the signature to isvu: id, event name, a variant with data, and an unsigned
    // timestamp. A plain 0 in either of the last two places would be sent as a signed integer.
    event << found->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
    // True means that the item answered the call without an error, not that the entry's action had
    // an effect.
    return m_bus.call(event, QDBus::BlockWithGui).type() == QDBusMessage::ReplyMessage;
}

bool StatusNotifierHost::activate()
{
    QDBusMessage activate = QDBusMessage::createMethodCall(itemService(), itemPath(), itemInterface, QStringLiteral("Activate"));
    // The two integers are the screen position of the click.
    activate << 0 << 0;
    return m_bus.call(activate, QDBus::BlockWithGui).type() == QDBusMessage::ReplyMessage;
}

} // namespace zantrel::test

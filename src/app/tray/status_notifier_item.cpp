/*
 * Puts the tray icon and its menu on the bus and announces them to the desktop's watcher.
 * publish() exports both objects, claims a name and registers; registerWithWatcher() runs again
 * whenever a watcher service appears. Hosts read the icon through the property getters, and a
 * host's Activate call becomes the local activated() signal.
 */
#include "app/tray/status_notifier_item.h"

#include "app/tray/status_notifier_watcher.h"
#include "core/logging.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

namespace zantrel::tray {

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuObjectPath = QStringLiteral("/MenuBar");
// Of the slots and signals only those marked scriptable are exported, so activated() stays inside
// the process.
constexpr auto exported = QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals
                          | QDBusConnection::ExportAllProperties;

} // namespace

// Needs a running QGuiApplication, as the icon is rendered to pixmaps here.
StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_pixmaps(bundledIconPixmaps())
    , m_watchers(watcherService, m_bus, QDBusServiceWatcher::WatchForRegistration)
{
    registerTrayIconTypes();
}

QString StatusNotifierItem::id() const
{
    return QGuiApplication::desktopFileName();
}

QString StatusNotifierItem::title() const
{
    return QGuiApplication::applicationDisplayName();
}

QString StatusNotifierItem::iconName() const
{
    return QGuiApplication::desktopFileName();
}

ToolTip StatusNotifierItem::toolTip() const
{
    return ToolTip{iconName(), m_pixmaps, title(), {}};
}

QDBusObjectPath StatusNotifierItem::menuPath() const
{
    return QDBusObjectPath(menuObjectPath);
}

bool StatusNotifierItem::publish()
{
    // The process id keeps names of parallel instances apart: process 4321 gets
    // org.kde.StatusNotifierItem-4321-1.
    m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    // The objects come before the name, so whoever sees the name finds them in place. The first
    // failure ends the chain.
    if (!m_bus.registerObject(itemPath, this, exported) || !m_bus.registerObject(menuObjectPath, &m_menu, exported)
        || !m_bus.registerService(m_serviceName)) {
        qCWarning(appLog).noquote() << "the tray icon is not shown:" << m_bus.lastError().message();
        return false;
    }
    connect(&m_watchers, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::registerWithWatcher);
    // The signal reports only watchers that appear later; one already running has to be told now.
    registerWithWatcher();
    return true;
}

// Asynchronous, so a slow watcher does not block the caller. A refusal is only logged, after
// publish() has already returned true.
void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherInterface,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher] {
        watcher->deleteLater();
        if (const QDBusPendingReply<> reply = *watcher; reply.isError()) {
            qCWarning(appLog).noquote() << "the desktop did not take the tray icon:" << reply.error().message();
        }
    });
}

void StatusNotifierItem::Activate(int, int)
{
    Q_EMIT activated();
}

} // namespace zantrel::tray

/*
 * Sends notices to the desktop's notification service over D-Bus and reports clicks on them. show
 * sends the call and returns; the reply arrives later through the event loop and brings the id
 * stored in m_shownId. That id ties the parts together: the next show passes it on to replace the
 * notice, and the two signal handlers use it to pick out this object's notice.
 */
#include "core/platform/desktop_notifications.h"

#include "core/logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace zantrel::platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");
// The service answers at once; a hung one must not hold the notice's id for long.
constexpr int replyTimeoutMs = 5000;

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    // The empty service name accepts the signal from any sender, and the handlers filter by id.
    // The SLOT signatures must match the declared slots, as they are looked up by text at run
    // time.
    m_bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(handleActionInvoked(uint,QString)));
    m_bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(handleNotificationClosed(uint,uint)));
}

void DesktopNotifications::show(const QString &summary, const QString &body)
{
    if (!m_bus.isConnected()) {
        qCWarning(appLog) << "no session bus: the desktop notice is not shown";
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The hint must travel as a D-Bus byte, hence the uchar; a plain int would be sent as another
    // type.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("org.zantrel.Zantrel")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // Services that show markup read the body as markup.
    call << QStringLiteral("Zantrel") << m_shownId << QStringLiteral("org.zantrel.Zantrel") << summary << body.toHtmlEscaped()
         << QStringList{defaultAction, QStringLiteral("Открыть")} << hints << -1;
    // Being a child of this object, the watcher goes when the object does, and the lambda is then
    // not called.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, replyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            qCWarning(appLog).noquote() << "the desktop notice was not shown:" << reply.error().message();
            return;
        }
        // Set only on success, so a failed call leaves the previous id in place.
        m_shownId = reply.value();
    });
}

void DesktopNotifications::handleActionInvoked(uint id, const QString &action)
{
    // m_shownId is 0 while no notice is known, so an id of 0 must not count as a match.
    if (id != 0 && id == m_shownId && action == defaultAction) {
        Q_EMIT activated();
    }
}

void DesktopNotifications::handleNotificationClosed(uint id, uint)
{
    if (id == m_shownId) {
        // With 0 as the id to replace, the next show opens a new notice. Closings of other
        // programs' notices do not get here.
        m_shownId = 0;
    }
}

const state::Provider<std::shared_ptr<DesktopNotifications>> desktopNotificationsProvider(
    "desktopNotifications", [](state::Ref &) { return std::make_shared<DesktopNotifications>(QDBusConnection::sessionBus()); });

} // namespace zantrel::platform

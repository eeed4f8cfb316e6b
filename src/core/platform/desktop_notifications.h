#pragma once

#include "core/state/provider.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

namespace zantrel::platform {

// Notices on the desktop through the freedesktop Notifications service on the session bus.
// Showing never blocks; without a service a notice is dropped with a log line.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(QDBusConnection bus);

    // Shows a notice that the user can click, in place of this object's previous one while that
    // is still up. The body is plain text: markup in it is shown as written.
    void show(const QString &summary, const QString &body);

Q_SIGNALS:
    // The user clicked one of this object's notices.
    void activated();

private Q_SLOTS:
    void handleActionInvoked(uint id, const QString &action);
    void handleNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    uint m_shownId = 0;
};

extern const state::Provider<std::shared_ptr<DesktopNotifications>> desktopNotificationsProvider;

} // namespace zantrel::platform

#include "app/tray/status_notifier_watcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace zantrel::tray {

namespace {

// A watcher answers at once; a hung one must not hold up the start for long.
constexpr int replyTimeoutMs = 2000;

} // namespace

bool trayShownByDesktop(const QDBusConnection &bus)
{
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcherService).value()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, replyTimeoutMs);
    return reply.isValid() && reply.value().variant().toBool();
}

} // namespace zantrel::tray

#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace zantrel::test {

// A desktop's notification service on the session bus, over a connection of its own: it
// records every notice it is asked to show and can click one, as a user does.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString appName;
        uint replacesId;
        uint id;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    FakeNotificationService()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
    {
    }
    ~FakeNotificationService() override
    {
        m_bus.unregisterService(service);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    // False when there is no session bus or the name is taken.
    [[nodiscard]] bool start()
    {
        return m_bus.isConnected() && m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(service);
    }

    // What the user does on the notice with this id.
    void click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, service, QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        m_bus.send(signal);
    }

    std::vector<Notice> notices;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        notices.push_back({appName, replacesId, id, summary, body, actions, hints});
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")}; }
    void CloseNotification(uint) {}

private:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");

    QDBusConnection m_bus;
    uint m_lastId = 0;
};

} // namespace zantrel::test

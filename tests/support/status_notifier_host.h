#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace zantrel::test {

// A desktop panel's side of the tray on the session bus the test runs in (dbus-run-session's):
// the register of tray icons (org.kde.StatusNotifierWatcher) with one host listed, and what a
// host does with an icon: read its properties and its menu (com.canonical.dbusmenu), click an
// entry, activate it. Its names go with it.
class StatusNotifierHost : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    struct MenuEntry
    {
        int id = 0;
        QVariantMap properties;
    };
    struct IconImage
    {
        int width = 0;
        int height = 0;
        QByteArray pixels;
    };

    // False from started() when there is no session bus or the watcher's name was taken.
    StatusNotifierHost();
    ~StatusNotifierHost() override;

    [[nodiscard]] bool started() const { return m_started; }
    // As "service/path", in the order they registered.
    [[nodiscard]] QStringList registeredItems() const { return m_items; }
    [[nodiscard]] bool isHostRegistered() const { return true; }
    [[nodiscard]] int protocolVersion() const { return 0; }

    // The first item's properties, as a host reads them all at once.
    [[nodiscard]] QVariantMap itemProperties();
    [[nodiscard]] QList<IconImage> itemIcon(const QString &property);
    // The entries under the menu's root, read with GetLayout.
    [[nodiscard]] QList<MenuEntry> menu();
    // The properties of the entry with this label; none when there is none.
    [[nodiscard]] QVariantMap entry(const QString &label);
    // Sends "clicked" for the entry with this label; false when there is none.
    [[nodiscard]] bool click(const QString &label);
    // A click on the icon itself.
    [[nodiscard]] bool activate();

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &serviceOrPath);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &item);

private:
    [[nodiscard]] QString itemService() const;
    [[nodiscard]] QString itemPath() const;
    [[nodiscard]] QString menuPath();
    [[nodiscard]] std::optional<MenuEntry> find(const QString &label);

    QDBusConnection m_bus;
    QStringList m_items;
    bool m_started = false;
};

} // namespace zantrel::test

#pragma once

#include "app/tray/dbus_menu.h"
#include "app/tray/tray_icon_image.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QObject>

namespace zantrel::tray {

// The application's tray icon as the desktop's panel reads it over org.kde.StatusNotifierItem,
// with its menu beside it. Once published it stays until the process ends, registering again
// with each watcher that comes (a panel restarted).
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(zantrel::tray::IconPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(zantrel::tray::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)

public:
    explicit StatusNotifierItem(QDBusConnection bus, QObject *parent = nullptr);

    [[nodiscard]] DBusMenu &menu() { return m_menu; }
    // False when the bus refused the icon's name or objects; the reason is logged.
    [[nodiscard]] bool publish();

    [[nodiscard]] QString category() const { return QStringLiteral("ApplicationStatus"); }
    [[nodiscard]] QString id() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString status() const { return QStringLiteral("Active"); }
    [[nodiscard]] QString iconName() const;
    [[nodiscard]] IconPixmaps iconPixmap() const { return m_pixmaps; }
    [[nodiscard]] QString iconThemePath() const { return {}; }
    [[nodiscard]] ToolTip toolTip() const;
    // The menu opens on the secondary button; the primary one activates.
    [[nodiscard]] bool itemIsMenu() const { return false; }
    [[nodiscard]] QDBusObjectPath menuPath() const;

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(int x, int y);

Q_SIGNALS:
    // The user clicked the icon itself.
    void activated();

private:
    void registerWithWatcher();

    QDBusConnection m_bus;
    DBusMenu m_menu;
    IconPixmaps m_pixmaps;
    QString m_serviceName;
    QDBusServiceWatcher m_watchers;
};

} // namespace zantrel::tray

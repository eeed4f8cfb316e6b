#pragma once

#include "app/tray/dbus_menu_layout.h"

#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zantrel::tray {

// The tray icon's menu as hosts read it over com.canonical.dbusmenu: one level of items, each
// clicked item's action run on the event loop. A change makes hosts read the layout again.
class DBusMenu : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenu(QObject *parent = nullptr);

    // Each returns the item's id.
    int addItem(const QString &label, std::function<void()> action);
    int addCheckItem(const QString &label, std::function<void()> action);
    void addSeparator();
    void setEnabled(int id, bool enabled);
    void setChecked(int id, bool checked);

    [[nodiscard]] uint version() const { return 3; }
    [[nodiscard]] QString textDirection() const { return QStringLiteral("ltr"); }
    [[nodiscard]] QString status() const { return QStringLiteral("normal"); }
    [[nodiscard]] QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, zantrel::tray::MenuLayout &layout);
    Q_SCRIPTABLE QList<zantrel::tray::MenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString &name);
    Q_SCRIPTABLE void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    // Nothing is built late: the host never needs to read the layout again before showing it.
    Q_SCRIPTABLE bool AboutToShow(int id);

Q_SIGNALS:
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);

private:
    struct Item
    {
        QString label; // none for a separator
        std::function<void()> action;
        bool enabled = true;
        std::optional<bool> checked; // only for a check item
    };

    int add(Item item);
    [[nodiscard]] const Item *find(int id) const;
    [[nodiscard]] QVariantMap propertiesOf(int id, const QStringList &names) const;
    void changed();

    std::vector<Item> m_items; // item i has id i + 1; the root is 0
    uint m_revision = 1;
};

} // namespace zantrel::tray

#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QVariantMap>

namespace zantrel::tray {

// A menu item's properties by name, as GetGroupProperties answers them.
struct MenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};

// An item and, below it, its children: the (ia{sv}av) that GetLayout answers.
struct MenuLayout
{
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

// Once, before the menu is exported.
void registerMenuLayoutTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayout &layout);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayout &layout);

} // namespace zantrel::tray

Q_DECLARE_METATYPE(zantrel::tray::MenuItemProperties)
Q_DECLARE_METATYPE(zantrel::tray::MenuLayout)

#include "app/tray/desk_tray.h"

#include <QCoreApplication>

namespace zantrel {

DeskTray::DeskTray(QDBusConnection bus, std::function<void()> show)
    : m_item(std::move(bus))
{
    tray::DBusMenu &menu = m_item.menu();
    menu.addItem(QStringLiteral("Показать"), show);
    menu.addSeparator();
    menu.addItem(QStringLiteral("Выход"), [] { QCoreApplication::quit(); });
    connect(&m_item, &tray::StatusNotifierItem::activated, this, std::move(show));
}

} // namespace zantrel

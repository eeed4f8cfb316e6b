#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace zantrel::tray {

// One size of the tray icon as hosts draw it: ARGB32, each pixel in network byte order.
struct IconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using IconPixmaps = QList<IconPixmap>;

// What a host shows when the pointer rests on the icon.
struct ToolTip
{
    QString iconName;
    IconPixmaps icon;
    QString title;
    QString text;
};

// The bundled icon at the sizes panels use, for hosts without the theme's icon.
[[nodiscard]] IconPixmaps bundledIconPixmaps();

// Once, before the first object with these types is exported.
void registerTrayIconTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const ToolTip &tip);
const QDBusArgument &operator>>(const QDBusArgument &argument, ToolTip &tip);

} // namespace zantrel::tray

Q_DECLARE_METATYPE(zantrel::tray::IconPixmap)
Q_DECLARE_METATYPE(zantrel::tray::ToolTip)

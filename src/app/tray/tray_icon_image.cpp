/*
 * Renders the bundled icon to raw pixels at several sizes and marshals the icon and tooltip
 * structs for D-Bus. As with any such operators, the order of fields is the wire format, so each
 * pair must stay mirrored.
 */
#include "app/tray/tray_icon_image.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QtEndian>

namespace zantrel::tray {

namespace {

const QString bundledIcon = QStringLiteral(":/icons/org.zantrel.Zantrel.svg");
constexpr int iconSizes[] = {16, 22, 32, 48, 64};

IconPixmap pixmapAt(const QIcon &icon, int size)
{
    // The icon may come back in another size than asked for, so width and height are taken from
    // the image. ARGB32 gives one native 32-bit word per pixel, which the loop below relies on.
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    IconPixmap pixmap{image.width(), image.height(), {}};
    // Four bytes per pixel: 22 by 22 makes 1936 bytes. A null image gives 0 by 0 and no bytes.
    pixmap.pixels.resize(qsizetype(image.width()) * image.height() * 4);
    auto *out = reinterpret_cast<quint32 *>(pixmap.pixels.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        // The swap fixes the byte order on any machine: 0xFF102030 is stored as FF 10 20 30, alpha
        // first.
        for (int x = 0; x < image.width(); ++x) {
            *out++ = qToBigEndian(line[x]);
        }
    }
    return pixmap;
}

} // namespace

IconPixmaps bundledIconPixmaps()
{
    const QIcon icon(bundledIcon);
    IconPixmaps pixmaps;
    for (const int size : iconSizes) {
        pixmaps.append(pixmapAt(icon, size));
    }
    return pixmaps;
}

void registerTrayIconTypes()
{
    qDBusRegisterMetaType<IconPixmap>();
    qDBusRegisterMetaType<IconPixmaps>();
    qDBusRegisterMetaType<ToolTip>();
}

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

// The nested pixmap list goes through the IconPixmap operator above.
QDBusArgument &operator<<(QDBusArgument &argument, const ToolTip &tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.icon << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ToolTip &tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.icon >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

} // namespace zantrel::tray

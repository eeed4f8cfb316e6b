#pragma once

#include "host/portal/portal_names.h"

#include <QDBusAbstractInterface>
#include <QVariantMap>

namespace zantrel::host {

// A portal Request or Session object as far as its signals go: connected like any Qt signal,
// Qt D-Bus relays each from the object at the path, on the interface given.
class PortalObjectSignals : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    PortalObjectSignals(const QString &path, const char *interface, const QDBusConnection &bus)
        : QDBusAbstractInterface(portalService, path, interface, bus, nullptr)
    {
    }

signals:
    // A Request's answer: 0 granted, 1 cancelled by the user, 2 ended otherwise.
    void Response(uint response, const QVariantMap &results);
    // The desktop ended a Session.
    void Closed(const QVariantMap &details);
};

// Their interfaces.
inline constexpr const char *requestInterface = "org.freedesktop.portal.Request";
inline constexpr const char *sessionInterface = "org.freedesktop.portal.Session";

} // namespace zantrel::host

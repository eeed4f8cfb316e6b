#pragma once

#include <QString>

namespace zantrel::host {

// The desktop portal's names on the session bus.
inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

} // namespace zantrel::host

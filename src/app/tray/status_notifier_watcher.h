#pragma once

#include <QDBusConnection>
#include <QString>

namespace zantrel::tray {

// The desktop's register of tray icons, where a panel that shows them is listed as a host.
inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
inline const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Whether the desktop shows tray icons now: a watcher runs and a host has registered with it.
// Blocks for at most a moment, before the event loop runs.
[[nodiscard]] bool trayShownByDesktop(const QDBusConnection &bus);

} // namespace zantrel::tray

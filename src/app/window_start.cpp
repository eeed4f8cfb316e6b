/*
 * Decides how the window appears at start, and turns that choice into window properties and a log
 * line.
 */
#include "app/window_start.h"

#include <QGuiApplication>
#include <QWindow>

namespace zantrel {

// The order matters: a start by the user wins over everything, then a tray, and the session type
// counts only when neither applies. In the background without a tray, Wayland gives unmapped and
// X11 minimised.
WindowStart chooseWindowStart(bool background, bool trayShown, bool waylandSession)
{
    if (!background) {
        return WindowStart::shown;
    }
    if (trayShown) {
        return WindowStart::inTray;
    }
    return waylandSession ? WindowStart::unmapped : WindowStart::minimised;
}

bool inWaylandSession()
{
    // The variable catches XWayland, where the platform name is not a Wayland one.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QVariantMap windowStartProperties(WindowStart start)
{
    switch (start) {
    case WindowStart::shown:
        return {};
    case WindowStart::inTray:
    case WindowStart::unmapped:
        return {{QStringLiteral("visible"), false}};
    case WindowStart::minimised:
        return {{QStringLiteral("visibility"), QWindow::Minimized}};
    }
    // Reached only by a value outside the enum; without a default case the compiler can warn about
    // an unhandled one.
    return {};
}

QString windowStartNote(WindowStart start)
{
    switch (start) {
    case WindowStart::shown:
        return QStringLiteral("started in front");
    case WindowStart::inTray:
        return QStringLiteral("started hidden: in the tray, the window opens from its icon");
    case WindowStart::minimised:
        return QStringLiteral("started hidden: minimised, as the desktop shows no tray");
    case WindowStart::unmapped:
        return QStringLiteral("started hidden: no tray on this desktop and a Wayland compositor does not minimise a "
                              "new window, so none is shown until Zantrel is started again or its notice is clicked");
    }
    return {};
}

} // namespace zantrel

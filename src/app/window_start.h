#pragma once

#include <QString>
#include <QVariantMap>

namespace zantrel {

// How the window comes up. Started with the session (--background) it never takes the focus
// from the program the user is typing into.
enum class WindowStart {
    shown,     // started by the user: in front
    inTray,    // only the tray icon; the window when asked for
    minimised, // iconic from its first frame (X11)
    unmapped,  // not at all until asked for: a Wayland compositor ignores minimised at map
};

[[nodiscard]] WindowStart chooseWindowStart(bool background, bool trayShown, bool waylandSession);

// Whether this process shows its windows in a Wayland session, natively or through XWayland.
[[nodiscard]] bool inWaylandSession();

// The root window's initial properties for that start.
[[nodiscard]] QVariantMap windowStartProperties(WindowStart start);

// The log line that says how it started, for a start in the background.
[[nodiscard]] QString windowStartNote(WindowStart start);

} // namespace zantrel

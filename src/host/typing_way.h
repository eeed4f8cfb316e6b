#pragma once

#include <QString>

namespace zantrel::host {

// How keys reach the window that has the keyboard focus.
enum class TypingWay {
    XTest,           // an X11 session, or an X11 window of a Wayland session (XWayland)
    VirtualKeyboard, // a native Wayland window, on a compositor with a virtual keyboard (wlroots)
    Portal,          // a native Wayland window, through the desktop's remote-input permission
    None,            // a native Wayland window that nothing here can type into
};

// Whether this is a Wayland session: its windows may be native Wayland ones.
[[nodiscard]] bool isWaylandSession();

// In a Wayland session: whether the focused window is an X11 one under XWayland. The
// compositor's X11 window manager sets _NET_ACTIVE_WINDOW to none whenever a native window has
// the focus (XGetInputFocus alone is not enough: KWin reports a helper window).
[[nodiscard]] bool xwaylandWindowFocused();

} // namespace zantrel::host

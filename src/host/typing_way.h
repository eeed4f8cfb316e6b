#pragma once

#include <QString>

namespace zantrel::host {

// Whether this is a Wayland session: its windows may be native Wayland ones.
[[nodiscard]] bool isWaylandSession();

// In a Wayland session: whether the focused window is an X11 one under XWayland. The
// compositor's X11 window manager sets _NET_ACTIVE_WINDOW to none whenever a native window has
// the focus (XGetInputFocus alone is not enough: KWin reports a helper window).
[[nodiscard]] bool xwaylandWindowFocused();

} // namespace zantrel::host

/*
 * Reads the session kind from the environment and the focused window from a root window property,
 * over an X connection opened for each call; a failed step counts as no X11 window focused.
 */
#include "host/typing_way.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace zantrel::host {

bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool xwaylandWindowFocused()
{
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty()) {
        return false;
    }
    const std::unique_ptr<Display, int (*)(Display *)> display(XOpenDisplay(name.constData()), XCloseDisplay);
    if (!display) {
        return false;
    }
    // True means look up only: the atom is 0 if nobody has created that name.
    const Atom activeWindow = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", True);
    if (activeWindow == 0) {
        return false;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *value = nullptr;
    const int status = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), activeWindow, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &value);
    Window window = 0;
    // A missing property also returns Success, with type None. Format 32 items arrive as C longs,
    // hence the Window cast.
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1) {
        window = *reinterpret_cast<const Window *>(value);
    }
    if (value != nullptr) {
        XFree(value);
    }
    return window != 0;
}

} // namespace zantrel::host

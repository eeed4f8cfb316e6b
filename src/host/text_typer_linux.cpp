#include "host/text_typer.h"

#include "core/logging.h"
#include "host/portal/portal_keyboard.h"
#include "host/typing_steps.h"
#include "host/typing_way.h"
#include "host/wayland/wayland_virtual_keyboard.h"
#include "host/x11/xtest_typer.h"

// The way in is chosen anew for each code, from the window that has the focus now: XTest
// reaches only X11 windows, and in a Wayland session keys it sends while a native window has
// the focus go nowhere while every call succeeds.

namespace zantrel::host {

namespace {

[[nodiscard]] KeyboardWay &wayIn()
{
    if (!isWaylandSession() || xwaylandWindowFocused()) {
        static XTestTyper xtest;
        return xtest;
    }
    // Codes come one at a time, so the typing thread alone uses it.
    static std::unique_ptr<WaylandVirtualKeyboard> keyboard;
    if (!keyboard || !keyboard->isConnected()) {
        keyboard = WaylandVirtualKeyboard::connect();
    }
    if (keyboard) {
        return *keyboard;
    }
    // The desktop's remote-input permission, asked for when keyboard mode was chosen; asked
    // again here only when it was never asked or has ended, never after the user said no.
    PortalKeyboard &portal = PortalKeyboard::instance();
    if (portal.state() == PortalKeyboard::State::Closed) {
        portal.open();
    }
    return portal;
}

} // namespace

void typeText(const QString &text)
{
    // First: a code that no key types fails without asking the desktop for anything.
    static_cast<void>(typingSteps(text));
    KeyboardWay &way = wayIn();
    qCDebug(hostLog) << "typing with" << way.name();
    way.type(text);
}

} // namespace zantrel::host

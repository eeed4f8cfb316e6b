/*
 * Finds how typing can reach windows by trying the ways in turn: X11, then the Wayland virtual
 * keyboard, then the desktop portal.
 */
#include "host/keyboard_access.h"

#include "host/portal/portal_keyboard.h"
#include "host/portal/portal_texts.h"
#include "host/typing_way.h"
#include "host/wayland/wayland_virtual_keyboard.h"

namespace zantrel::host {

platform::KeyboardAccess keyboardAccess(bool open)
{
    using State = platform::KeyboardAccess::State;
    if (!isWaylandSession()) {
        return {QStringLiteral("Сеанс X11: коды вводятся в активное окно через XTest, любые символы."), State::Ready, {}};
    }
    if (WaylandVirtualKeyboard::connect()) {
        return {QStringLiteral("Сеанс Wayland: коды вводятся через виртуальную клавиатуру, любые символы."),
                State::Ready,
                {}};
    }
    PortalKeyboard &portal = PortalKeyboard::instance();
    // Without open the portal is only asked for its state, so a plain query does not call for
    // permission.
    if (open) {
        portal.open();
    }
    return portalAccess(portal.state());
}

} // namespace zantrel::host

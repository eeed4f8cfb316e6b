#include "host/keyboard_access.h"

#include "host/portal_keyboard.h"
#include "host/typing_way.h"
#include "host/wayland_virtual_keyboard.h"

namespace zantrel::host {

namespace {

using Access = platform::KeyboardAccess::State;

[[nodiscard]] platform::KeyboardAccess throughPortal(PortalKeyboard::State state)
{
    const QString note = QStringLiteral("Сеанс Wayland: ввод с разрешения рабочего стола (он спросит его один раз), "
                                        "только символы активной раскладки.");
    using State = PortalKeyboard::State;
    switch (state) {
    case State::Ready:
        return {note, Access::Ready, {}};
    case State::Opening:
        return {note, Access::Asking,
                QStringLiteral("Рабочий стол спрашивает разрешение на ввод с клавиатуры: ответьте в его окне.")};
    case State::Closed:
        return {note, Access::Closed,
                QStringLiteral("Разрешения рабочего стола на ввод нет: коды для программ Wayland не будут введены.")};
    case State::Refused:
        return {note, Access::Refused,
                QStringLiteral("В разрешении на ввод отказано: коды для программ Wayland не будут введены.")};
    case State::NoAnswer:
        return {note, Access::NoAnswer,
                QStringLiteral("На запрос разрешения не ответили: коды для программ Wayland не будут введены.")};
    case State::Unavailable:
        break;
    }
    return {QStringLiteral("Сеанс Wayland: в окна X11 коды вводятся через XTest, в программы Wayland — нельзя."),
            Access::Unavailable,
            QStringLiteral("Рабочий стол не даёт ни виртуальной клавиатуры, ни разрешения на удалённый ввод: коды "
                           "для программ Wayland не будут введены.")};
}

} // namespace

platform::KeyboardAccess keyboardAccess(bool open)
{
    if (!isWaylandSession()) {
        return {QStringLiteral("Сеанс X11: коды вводятся в активное окно через XTest, любые символы."),
                Access::Ready,
                {}};
    }
    if (WaylandVirtualKeyboard::connect()) {
        return {QStringLiteral("Сеанс Wayland: коды вводятся через виртуальную клавиатуру, любые символы."),
                Access::Ready,
                {}};
    }
    PortalKeyboard &portal = PortalKeyboard::instance();
    if (open) {
        portal.open();
    }
    return throughPortal(portal.state());
}

} // namespace zantrel::host

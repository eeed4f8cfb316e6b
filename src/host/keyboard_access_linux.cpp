#include "host/keyboard_access.h"

#include "host/typing_way.h"
#include "host/wayland_virtual_keyboard.h"

namespace zantrel::host {

KeyboardAccess keyboardAccess(bool)
{
    const QString ready = QStringLiteral("ready");
    if (!isWaylandSession()) {
        return {QStringLiteral("Сеанс X11: коды вводятся в активное окно через XTest, любые символы."), ready, {}};
    }
    if (WaylandVirtualKeyboard::connect()) {
        return {QStringLiteral("Сеанс Wayland: коды вводятся через виртуальную клавиатуру, в окна X11 — через XTest; "
                               "любые символы."),
                ready,
                {}};
    }
    return {QStringLiteral("Сеанс Wayland: в окна X11 коды вводятся через XTest, в программы Wayland ввод недоступен."),
            QStringLiteral("unavailable"),
            QStringLiteral("Рабочий стол не даёт ни виртуальной клавиатуры, ни разрешения на удалённый ввод: коды "
                           "для программ Wayland не будут введены.")};
}

} // namespace zantrel::host

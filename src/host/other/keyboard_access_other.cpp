/*
 * Reports typing as ready without checking anything: the flag is ignored, and only the user's note
 * differs between macOS and other builds.
 */
#include "host/keyboard_access.h"

namespace zantrel::host {

platform::KeyboardAccess keyboardAccess(bool)
{
#ifdef __APPLE__
    const QString note = QStringLiteral("Коды вводятся в активное окно; может потребоваться разрешение «Универсальный доступ».");
#else
    const QString note = QStringLiteral("Коды вводятся в активное окно, любые символы.");
#endif
    return {note, platform::KeyboardAccess::State::Ready, {}};
}

} // namespace zantrel::host

#pragma once

#include <QString>

namespace zantrel::host {

// How typing the text would go on the X11 keyboard as it is now, character by character: its
// own key on the active group, a key of another group, or a key bound for it. For a test's
// failure message, so a lost character says which way it went.
[[nodiscard]] QString x11TypingPaths(const QString &text);

} // namespace zantrel::host

#pragma once

#include <QList>

// After the Qt headers: the X11 headers define macros (Bool, False, None) that break Qt's.
#include <X11/Xlib.h>

namespace zantrel::test {

// The keysyms of every key, as the X server maps them now.
[[nodiscard]] QList<QList<KeySym>> keyboardMapping(Display *display);

// The keys that had symbols in `before`, as they are in `now`: typing may keep keys without
// symbols bound for a while, never the layout's own.
[[nodiscard]] QList<QList<KeySym>> layoutKeys(const QList<QList<KeySym>> &before, const QList<QList<KeySym>> &now);

} // namespace zantrel::test

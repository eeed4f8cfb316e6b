#pragma once

#include <QList>

namespace zantrel::host {

// Types the characters ('\r' Return, '\t' Tab) with XTest into the X11 window that has the
// focus, whatever the active layout: keys of the layouts where they have the character, keys
// bound for it where none has. Fails with TypingError, before any key where it can.
void typeWithXTest(const QList<char32_t> &characters);

} // namespace zantrel::host

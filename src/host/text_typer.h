#pragma once

#include <QString>

namespace zantrel::host {

// Types the text into the window that has the keyboard focus, whatever the active keyboard
// layout. Blocks until the last key is sent; fails with TypingError. Run it off the
// user-interface thread and one call at a time.
void typeText(const QString &text);

} // namespace zantrel::host

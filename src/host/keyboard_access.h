#pragma once

#include <QString>

namespace zantrel::host {

// How typing reaches windows in this session, in the words of the keyboard channel's
// "keyboardAccess" answer (core/platform/keyboard_output_call.h).
struct KeyboardAccess
{
    QString note;
    QString state;
    QString problem;
};

// With `open`, asks the desktop for its permission where typing needs one and has none.
// Blocks briefly (display connections): call it off the user-interface thread.
[[nodiscard]] KeyboardAccess keyboardAccess(bool open);

} // namespace zantrel::host

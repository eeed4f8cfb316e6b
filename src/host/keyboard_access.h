#pragma once

#include "core/platform/keyboard_output.h"

namespace zantrel::host {

// How typing reaches windows in this session. With `open`, asks the desktop for its permission
// where typing needs one and has none. Blocks briefly (display connections): call it off the
// user-interface thread.
[[nodiscard]] platform::KeyboardAccess keyboardAccess(bool open);

} // namespace zantrel::host

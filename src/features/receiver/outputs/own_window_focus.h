#pragma once

#include "core/state/provider.h"

#include <functional>

namespace zantrel::receiver {

// Whether one of this application's own windows has the keyboard focus now: keys typed then
// would go into Zantrel itself (press its buttons, land in its fields), not into the program
// the code is meant for.
extern const state::Provider<std::function<bool()>> ownWindowFocusedProvider;

} // namespace zantrel::receiver

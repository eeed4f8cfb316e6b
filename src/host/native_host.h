#pragma once

#include "core/state/container.h"

namespace zantrel::host {

// Puts the method channel host with every handler this platform serves in the container: the
// entry point's one join between the features' calls and the native code that answers them.
void useNativeHost(state::Container &container);

} // namespace zantrel::host

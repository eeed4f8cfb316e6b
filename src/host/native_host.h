#pragma once

#include "core/state/container.h"

namespace zantrel::host {

// Puts this machine's keyboard in the container in place of the one without a native host:
// the entry point's one join between the receiver and the native code that types.
void useNativeHost(state::Container &container);

} // namespace zantrel::host

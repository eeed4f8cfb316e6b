#pragma once

#include "core/platform/method_channel_host.h"
#include "core/state/provider.h"

#include <memory>

namespace zantrel::platform {

// The native host's side of the method channels. It serves nothing until the entry point
// puts the platform's handlers in (core knows no native code).
extern const state::Provider<std::shared_ptr<MethodChannelHost>> methodChannelHostProvider;

} // namespace zantrel::platform

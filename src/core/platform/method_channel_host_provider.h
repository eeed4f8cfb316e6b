#pragma once

#include "core/platform/method_channel_host.h"
#include "core/state/provider.h"

#include <memory>

namespace zantrel::platform {

// The native host's side of the method channels, with the keyboard output handler registered.
extern const state::Provider<std::shared_ptr<MethodChannelHost>> methodChannelHostProvider;

} // namespace zantrel::platform

#pragma once

#include "core/state/provider.h"

namespace zantrel {

// The platform this build runs on. Enumerators are capitalised because `linux` is a
// predefined macro under GNU dialects.
enum class DevicePlatform {
    Windows,
    Linux,
    MacOS,
    Other, // no keyboard or serial output
};

// Fixed when the build is compiled.
[[nodiscard]] DevicePlatform currentDevicePlatform() noexcept;

extern const state::Provider<DevicePlatform> devicePlatformProvider;

} // namespace zantrel

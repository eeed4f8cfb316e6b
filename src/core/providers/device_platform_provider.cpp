/*
 * Picks the platform with the preprocessor, so exactly one return is compiled into a build; the
 * provider hands that same constant to its readers, and an unmatched system yields Other.
 */
#include "core/providers/device_platform_provider.h"

#include <QtGlobal>

namespace zantrel {

DevicePlatform currentDevicePlatform() noexcept
{
#if defined(Q_OS_WIN)
    return DevicePlatform::Windows;
#elif defined(Q_OS_MACOS)
    return DevicePlatform::MacOS;
#elif defined(Q_OS_LINUX)
    return DevicePlatform::Linux;
#else
    return DevicePlatform::Other;
#endif
}

const state::Provider<DevicePlatform> devicePlatformProvider("devicePlatform",
                                                             [](state::Ref &) { return currentDevicePlatform(); });

} // namespace zantrel

/*
 * Replaces the container's keyboard output with a factory for the native implementation, handed
 * out through the platform interface.
 */
#include "host/native_host.h"

#include "host/native_keyboard_output.h"

namespace zantrel::host {

void useNativeHost(state::Container &container)
{
    container.overrideWith(platform::keyboardOutputProvider, [](state::Ref &) -> std::shared_ptr<platform::KeyboardOutput> {
        return std::make_shared<NativeKeyboardOutput>();
    });
}

} // namespace zantrel::host

#include "host/native_host.h"

#include "core/platform/method_channel_host_provider.h"
#include "host/keyboard_output_handler.h"

namespace zantrel::host {

void useNativeHost(state::Container &container)
{
    container.overrideWith(platform::methodChannelHostProvider, [](state::Ref &) {
        auto host = std::make_shared<platform::MethodChannelHost>();
        registerKeyboardOutputHandler(*host);
        return host;
    });
}

} // namespace zantrel::host

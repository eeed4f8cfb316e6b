#include "core/platform/method_channel_host_provider.h"

#include "host/keyboard_output_handler.h"

namespace zantrel::platform {

const state::Provider<std::shared_ptr<MethodChannelHost>> methodChannelHostProvider(
    "methodChannelHost", [](state::Ref &) {
        auto host = std::make_shared<MethodChannelHost>();
        host::registerKeyboardOutputHandler(*host);
        return host;
    });

} // namespace zantrel::platform

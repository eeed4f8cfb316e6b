/*
 * Creates the host without handlers and shares it, so setHandler and deliver meet on one table.
 */
#include "core/platform/method_channel_host_provider.h"

namespace zantrel::platform {

const state::Provider<std::shared_ptr<MethodChannelHost>> methodChannelHostProvider(
    "methodChannelHost", [](state::Ref &) { return std::make_shared<MethodChannelHost>(); });

} // namespace zantrel::platform

#pragma once

#include "core/state/provider.h"

#include <chrono>

namespace zantrel {

// How long the sender's notices stay; tests shorten them.
struct SenderTimings {
    std::chrono::milliseconds deliveredNotice{std::chrono::seconds(2)};
    std::chrono::milliseconds cameraNotice{std::chrono::seconds(4)};
};

extern const state::Provider<SenderTimings> senderTimingsProvider;

} // namespace zantrel

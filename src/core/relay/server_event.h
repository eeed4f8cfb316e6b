#pragma once

#include "core/relay/frame_decoding.h"
#include "core/relay/relay_records.h"

#include <variant>

namespace zantrel::relay {

// What one frame after the handshake turns into. A frame that cannot be used becomes a
// local RelayBackendError without an id, so it is reported like a server error.
using ServerEvent = std::variant<RelayMessage, RelayDelivery, RelayBackendError>;

// Never fails.
[[nodiscard]] ServerEvent readServerEvent(const Frame &frame);

} // namespace zantrel::relay

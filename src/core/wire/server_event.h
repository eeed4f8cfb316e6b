#pragma once

#include "core/wire/frame_decoding.h"
#include "core/wire/relay_records.h"

#include <variant>

namespace zantrel::wire {

// What one frame after the handshake turns into. A frame that cannot be used becomes a
// local RelayBackendError without an id, so it is reported like a server error.
using ServerEvent = std::variant<RelayMessage, RelayDelivery, RelayBackendError>;

// Never fails.
[[nodiscard]] ServerEvent readServerEvent(const Frame &frame);

} // namespace zantrel::wire

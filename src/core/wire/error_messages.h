#pragma once

#include "core/wire/json.h"
#include "core/wire/relay_records.h"

#include <optional>
#include <string>
#include <string_view>

// relay.error: the relay refuses a handshake or one sent message.
namespace zantrel::wire {

// The relay's side; the id names the relay.send the error is about.
[[nodiscard]] std::string encodeError(const std::optional<std::string> &id, std::string_view code, std::string_view message);

// A device's side: the contents of a relay.error message. A missing or unusable top-level id
// is none.
[[nodiscard]] RelayBackendError readBackendError(const Json &message);

} // namespace zantrel::wire

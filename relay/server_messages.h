#pragma once

#include "core/relay/json.h"
#include "relay_error.h"

#include <optional>
#include <string>

namespace zantrel::relayserver {

// The relay's frames: compact JSON, keys in protocol order, non-ASCII as UTF-8.

[[nodiscard]] std::string encodeIdentity(const std::string &uid, const std::string &authToken);
[[nodiscard]] std::string encodeReady(const std::string &uid);
[[nodiscard]] std::string encodeMessage(const std::string &id, const std::string &from, const relay::Json &payload);
[[nodiscard]] std::string encodeDelivered(const std::string &id);
[[nodiscard]] std::string encodeError(const std::optional<std::string> &id, const RelayError &error);

} // namespace zantrel::relayserver

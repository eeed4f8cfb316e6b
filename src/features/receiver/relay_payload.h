#pragma once

#include "core/relay/json.h"

#include <QString>

#include <optional>

namespace zantrel::receiver {

// The "qr_code" text of a relay payload, unchanged, when the payload is an object and that
// member is text with something besides white space; otherwise none.
[[nodiscard]] std::optional<QString> qrCodeFromRelayPayload(const std::optional<relay::Json> &payload);

} // namespace zantrel::receiver

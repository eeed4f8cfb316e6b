#pragma once

#include "core/wire/json.h"

#include <QString>

#include <optional>

// The payload a scanned code travels in, between the sender and the receiver.
namespace zantrel::wire {

// An object with the code, unchanged, in its one field.
[[nodiscard]] Json codePayload(const QString &code);

// The code of a payload, unchanged, when the payload is an object and that field is text with
// something besides white space; otherwise none.
[[nodiscard]] std::optional<QString> codeFromPayload(const std::optional<Json> &payload);

} // namespace zantrel::wire

#pragma once

#include "core/wire/json.h"

#include <QByteArray>
#include <QString>

#include <string_view>
#include <variant>

namespace zantrel::wire {

// One incoming WebSocket frame: text, or bytes that must hold UTF-8 text.
using Frame = std::variant<QString, QByteArray>;

// Deeper nesting than this is refused before parsing: nothing legitimate comes close, and
// it keeps recursive work on a payload (printing, comparing) within the stack.
inline constexpr int maxJsonDepth = 128;

// The frame's JSON object. Fails with a FormatError for malformed UTF-8, a JSON syntax
// error, nesting past maxJsonDepth, or a value that is not an object.
[[nodiscard]] Json decodeMessage(const Frame &frame);

// The field's text, trimmed; fails unless it is a string that is not blank.
[[nodiscard]] QString requiredString(const Json &object, std::string_view key);

// The field's text, trimmed, checked to be a UID.
[[nodiscard]] QString requiredUid(const Json &object, std::string_view key);

// The text of a JSON string, as it stands.
[[nodiscard]] QString jsonText(const Json &string);

} // namespace zantrel::wire

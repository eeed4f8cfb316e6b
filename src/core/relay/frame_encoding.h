#pragma once

#include "core/relay/json.h"

#include <QString>

#include <string>

namespace zantrel::relay {

// Each message is one compact JSON object, keys in protocol order, non-ASCII as UTF-8.
// Callers check the values first; these only write them.

[[nodiscard]] std::string encodeRegister();
[[nodiscard]] std::string encodeAuthenticate(const QString &authToken);
// The payload must be a JSON object; it goes out unchanged.
[[nodiscard]] std::string encodeSend(const QString &id, const QString &to, const Json &payload);

} // namespace zantrel::relay

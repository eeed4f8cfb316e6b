#pragma once

#include "core/relay/json.h"
#include "core/relay/relay_records.h"

#include <QString>

#include <string>

// The traffic after the handshake: a device sends relay.send, the relay hands it on to the
// receiver as relay.message and tells the sender relay.delivered.
namespace zantrel::relay {

// Whether a trimmed message id is within the protocol's length, and the rule's words.
[[nodiscard]] bool isUsableMessageId(const QString &trimmedId);
[[nodiscard]] QString messageIdRule();

// A device's side. Callers check the values first; the payload, a JSON object, goes out
// unchanged.
[[nodiscard]] std::string encodeSend(const QString &id, const QString &to, const Json &payload);

// The relay's side.
[[nodiscard]] std::string encodeMessage(const std::string &id, const std::string &from, const Json &payload);
[[nodiscard]] std::string encodeDelivered(const std::string &id);

// A device's side: the contents of a relay.message or relay.delivered object. Fail with a
// FormatError.
[[nodiscard]] RelayMessage readRelayMessage(const Json &message);
[[nodiscard]] RelayDelivery readDelivery(const Json &message);

} // namespace zantrel::relay

#pragma once

#include "core/wire/json.h"
#include "core/wire/relay_records.h"

#include <QString>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// The traffic after the handshake: a device sends relay.send, the relay hands it on to the
// receiver as relay.message and tells the sender relay.delivered.
namespace zantrel::wire {

// Whether a trimmed message id is within the protocol's length, and the rule's words.
[[nodiscard]] bool isUsableMessageId(const QString &trimmedId);
[[nodiscard]] QString messageIdRule();

// "{kind}-{time}-{count}": the time in microseconds since 1970 in base 36, so ids of one kind
// from different runs or screens stay apart, and the count set by the caller.
[[nodiscard]] QString newMessageId(const QString &kind, int count);

// A device's side. Callers check the values first; the payload, a JSON object, goes out
// unchanged.
[[nodiscard]] std::string encodeSend(const QString &id, const QString &to, const Json &payload);

// The relay's side. A relay.message carries the payload exactly as its sender wrote it, and
// the relay writes both frames as parts, gathered straight into its output: `write` takes an
// std::initializer_list<std::string_view> whose parts, joined in order, are the frame. The id
// is a JSON string as it goes on the wire, quotes and escapes included; `from` a UID, which
// needs no escaping.
template<typename Write>
decltype(auto) writeMessage(std::string_view quotedId, std::string_view from, std::string_view payload, Write &&write)
{
    return write({R"({"type":"relay.message","id":)", quotedId, R"(,"from":")", from, R"(","payload":)", payload, "}"});
}

template<typename Write>
decltype(auto) writeDelivered(std::string_view quotedId, Write &&write)
{
    return write({R"({"type":"relay.delivered","id":)", quotedId, "}"});
}

// The same frames joined, and a relay.message's size.
[[nodiscard]] std::string encodeMessage(std::string_view quotedId, std::string_view from, std::string_view payload);
[[nodiscard]] std::string encodeDelivered(std::string_view quotedId);
[[nodiscard]] std::size_t messageSize(std::string_view quotedId, std::string_view from, std::string_view payload);

// A device's side: the contents of a relay.message or relay.delivered object. Fail with a
// FormatError.
[[nodiscard]] RelayMessage readRelayMessage(const Json &message);
[[nodiscard]] RelayDelivery readDelivery(const Json &message);

} // namespace zantrel::wire

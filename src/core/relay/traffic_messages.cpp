/*
 * Holds both directions of the traffic format, so writers and readers take the field names and
 * types from the same protocol constants. The readers expect an object that is already decoded and
 * whose type the caller has matched, as they don't look at the type themselves.
 */
#include "traffic_messages.h"

#include "core/relay/frame_decoding.h"
#include "core/relay/protocol.h"

namespace zantrel::relay {

using namespace protocol;

bool isUsableMessageId(const QString &trimmedId)
{
    // QString counts UTF-16 units, so a character outside the basic plane, such as an emoji, uses
    // two of the allowed length.
    return !trimmedId.isEmpty() && trimmedId.size() <= maxIdLength;
}

QString messageIdRule()
{
    return QStringLiteral("id должен содержать от 1 до %1 символов").arg(maxIdLength);
}

std::string encodeSend(const QString &id, const QString &to, const Json &payload)
{
    Json message = Json::object();
    message[typeField] = sendType;
    message[idField] = id.toStdString();
    message[toField] = to.toStdString();
    message[payloadField] = payload;
    return message.dump();
}

std::string encodeMessage(const std::string &id, const std::string &from, const Json &payload)
{
    Json message = Json::object();
    message[typeField] = messageType;
    message[idField] = id;
    message[fromField] = from;
    message[payloadField] = payload;
    return message.dump();
}

std::string encodeDelivered(const std::string &id)
{
    return Json{{typeField, deliveredType}, {idField, id}}.dump();
}

RelayMessage readRelayMessage(const Json &message)
{
    RelayMessage relayMessage{requiredString(message, idField), requiredUid(message, fromField), std::nullopt};
    // Testing against end first keeps a missing key from being dereferenced; missing and null then
    // both read as no payload.
    if (const auto payload = message.find(payloadField); payload != message.end() && !payload->is_null()) {
        relayMessage.payload = *payload;
    }
    return relayMessage;
}

RelayDelivery readDelivery(const Json &message)
{
    return RelayDelivery{requiredString(message, idField)};
}

} // namespace zantrel::relay

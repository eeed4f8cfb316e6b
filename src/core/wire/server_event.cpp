/*
 * Sorts one frame by its type into a message, a delivery or an error. Whatever goes wrong on the
 * way becomes an error value too, so the caller has a single path for all outcomes.
 */
#include "server_event.h"

#include "core/wire/error_messages.h"
#include "core/wire/protocol.h"
#include "core/wire/traffic_messages.h"

namespace zantrel::wire {

using namespace protocol;

namespace {

// A handshake type such as relay.ready matches none of the cases here and ends as
// unexpected_message.
ServerEvent readEvent(const Frame &frame)
{
    const Json message = decodeMessage(frame);
    const QString type = requiredString(message, typeField);
    if (type == QLatin1String(messageType)) {
        return readRelayMessage(message);
    }
    if (type == QLatin1String(deliveredType)) {
        return readDelivery(message);
    }
    if (type == QLatin1String(errorType)) {
        return readBackendError(message);
    }
    // The raw type, spaces and all, so the report shows exactly what came.
    return RelayBackendError(std::nullopt, QString::fromLatin1(errorCode::unexpectedMessage),
                             QStringLiteral("Неизвестный тип сообщения: ") + jsonText(message.at(typeField)));
}

} // namespace

ServerEvent readServerEvent(const Frame &frame)
{
    try {
        return readEvent(frame);
    } catch (const std::exception &e) {
        // Carries no id, even if the broken frame had one, so it is not tied to a particular send.
        return RelayBackendError(std::nullopt, QString::fromLatin1(errorCode::invalidServerMessage), failureText(e));
    }
}

} // namespace zantrel::wire

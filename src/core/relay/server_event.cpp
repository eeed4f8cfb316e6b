/*
 * Sorts a decoded frame by its type into one of the event alternatives. The inner reader may throw
 * on bad content; the outer one turns that exception into an error event, so one bad frame doesn't
 * interrupt the handling of those after it.
 */
#include "server_event.h"

namespace zantrel::relay {

namespace {

ServerEvent readEvent(const Frame &frame)
{
    const Json message = decodeMessage(frame);
    const QString type = requiredString(message, "type");
    if (type == QLatin1String("relay.message")) {
        RelayMessage relayMessage{requiredString(message, "id"), requiredUid(message, "from"), std::nullopt};
        // An absent payload and a null one both stay nullopt, while an empty object is kept as a
        // value.
        if (const auto payload = message.find("payload"); payload != message.end() && !payload->is_null()) {
            relayMessage.payload = *payload;
        }
        return relayMessage;
    }
    if (type == QLatin1String("relay.delivered")) {
        return RelayDelivery{requiredString(message, "id")};
    }
    if (type == QLatin1String("relay.error")) {
        return readBackendError(message);
    }
    // The raw type, spaces and all, so the report shows exactly what came.
    return RelayBackendError(std::nullopt, QString::fromLatin1(unexpectedMessageCode),
                             QStringLiteral("Неизвестный тип сообщения: ") + jsonText(message.at("type")));
}

} // namespace

ServerEvent readServerEvent(const Frame &frame)
{
    try {
        return readEvent(frame);
    } catch (const std::exception &e) {
        // The exception's text becomes the report, under a code separate from that of an unknown
        // type.
        return RelayBackendError(std::nullopt, QString::fromLatin1(invalidServerMessageCode), failureText(e));
    }
}

} // namespace zantrel::relay

/*
 * Writes and reads the relay's error message. The optional id sits at the top level, while the
 * code and the message text sit in a nested error object.
 */
#include "error_messages.h"

#include "core/wire/frame_decoding.h"
#include "core/wire/protocol.h"
#include "core/text.h"

namespace zantrel::wire {

using namespace protocol;

std::string encodeError(const std::optional<std::string> &id, std::string_view code, std::string_view message)
{
    Json frame = Json::object();
    frame[typeField] = errorType;
    // Without an id the field is left out altogether, not written as null.
    if (id) {
        frame[idField] = *id;
    }
    frame[errorField] = Json{{codeField, code}, {messageField, message}};
    return frame.dump();
}

RelayBackendError readBackendError(const Json &message)
{
    const auto error = message.find(errorField);
    if (error == message.end() || !error->is_object()) {
        throw FormatError(QStringLiteral("relay.error не содержит объект error"));
    }
    std::optional<QString> id;
    // A bad id is tolerated, since the error still has meaning without it. A missing or blank code
    // or message makes requiredString throw.
    if (const auto field = message.find(idField); field != message.end() && field->is_string()) {
        if (QString value = trimmed(jsonText(*field)); !value.isEmpty()) {
            id = std::move(value);
        }
    }
    QString code = requiredString(*error, codeField);
    QString text = requiredString(*error, messageField);
    return RelayBackendError(std::move(id), std::move(code), std::move(text));
}

} // namespace zantrel::wire

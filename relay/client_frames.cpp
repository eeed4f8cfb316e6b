/*
 * Turns a device's raw frame into checked values. A frame is first decoded to JSON, its type is
 * read, and then the reader for that type takes out the fields. Format errors from the shared
 * decoder leave here as RejectedFrame, which carries the message id once that is known to be
 * valid.
 */
#include "client_frames.h"

#include "core/errors.h"
#include "core/relay/frame_decoding.h"
#include "relay_error.h"

#include <QByteArray>

namespace zantrel::relayserver {

namespace {

// Compared with QString::size(), so it counts UTF-16 units, not bytes: a character outside the
// basic plane counts as two.
constexpr qsizetype maxIdLength = 128;

template<typename Read>
QString checked(Read read, const std::optional<std::string> &id = std::nullopt)
{
    try {
        return read();
    } catch (const FormatError &e) {
        throw RejectedFrame{id, errors::invalidMessage(e.message().toStdString())};
    }
}

} // namespace

relay::Json readFrame(std::string_view utf8)
{
    try {
        // fromRawData does not copy; the bytes belong to the caller and need to last only for this
        // call.
        return relay::decodeMessage(QByteArray::fromRawData(utf8.data(), static_cast<qsizetype>(utf8.size())));
    } catch (const FormatError &) {
        // The shared decoder words its failures for a device reading the server; this side
        // needs its own.
        throw RejectedFrame{std::nullopt, errors::notJsonObject()};
    }
}

std::string readType(const relay::Json &frame)
{
    return checked([&] { return relay::requiredString(frame, "type"); }).toStdString();
}

std::string readAuthToken(const relay::Json &frame)
{
    return checked([&] { return relay::requiredString(frame, "auth_token"); }).toStdString();
}

SendRequest readSend(const relay::Json &frame)
{
    const QString id = checked([&] { return relay::requiredString(frame, "id"); });
    // The refusal carries no id, so an overlong one is not passed on.
    if (id.size() > maxIdLength) {
        throw RejectedFrame{std::nullopt, errors::invalidMessage("id должен содержать от 1 до 128 символов")};
    }
    SendRequest request;
    request.id = id.toStdString();
    // From here on, refusals name the id, so the sender can tell which message failed.
    request.to = checked([&] { return relay::requiredUid(frame, "to"); }, request.id).toLower().toStdString();
    const auto payload = frame.find("payload");
    if (payload == frame.end() || !payload->is_object()) {
        throw RejectedFrame{request.id, errors::invalidMessage("Поле payload должно быть JSON-объектом")};
    }
    request.payload = *payload;
    return request;
}

} // namespace zantrel::relayserver

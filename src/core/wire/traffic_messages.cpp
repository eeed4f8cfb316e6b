/*
 * Composes and reads the messages exchanged after the handshake. A device's send is built as a
 * JSON tree, while the relay's frames are laid out by the header's templates and only gathered
 * here, either into a string or into a byte count. One layout therefore serves both the frame and
 * its size.
 */
#include "traffic_messages.h"

#include "core/wire/frame_decoding.h"
#include "core/wire/protocol.h"

#include <chrono>

namespace zantrel::wire {

using namespace protocol;

namespace {

std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string frame;
    for (const auto part : parts) {
        frame.append(part);
    }
    return frame;
}

// Adds up the lengths without building the frame, so a large payload is not copied just to be
// measured.
std::size_t joinedSize(std::initializer_list<std::string_view> parts)
{
    std::size_t size = 0;
    for (const auto part : parts) {
        size += part.size();
    }
    return size;
}

} // namespace

bool isUsableMessageId(const QString &trimmedId)
{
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

std::string encodeMessage(std::string_view quotedId, std::string_view from, std::string_view payload)
{
    return writeMessage(quotedId, from, payload, joined);
}

std::string encodeDelivered(std::string_view quotedId)
{
    return writeDelivered(quotedId, joined);
}

// The fixed parts take 51 bytes: an id of 5 with its quotes, a sender of 3 and the payload {} give
// 61.
std::size_t messageSize(std::string_view quotedId, std::string_view from, std::string_view payload)
{
    return writeMessage(quotedId, from, payload, joinedSize);
}

RelayMessage readRelayMessage(const Json &message)
{
    RelayMessage relayMessage{requiredString(message, idField), requiredUid(message, fromField), std::nullopt};
    if (const auto payload = message.find(payloadField); payload != message.end() && !payload->is_null()) {
        // Copied, because the message is const and the record may outlive it.
        relayMessage.payload = *payload;
    }
    return relayMessage;
}

RelayDelivery readDelivery(const Json &message)
{
    return RelayDelivery{requiredString(message, idField)};
}

QString newMessageId(const QString &kind, int count)
{
    using namespace std::chrono;
    // The wall clock can be set back, and two calls can fall in one microsecond; then only the
    // caller's count keeps ids apart.
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return QStringLiteral("%1-%2-%3").arg(kind, QString::number(micros, 36)).arg(count);
}

} // namespace zantrel::wire

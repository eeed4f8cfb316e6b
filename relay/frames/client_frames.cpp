/*
 * Reads frames that devices send, by two routes. scanPlainSend() picks the members of a simple
 * send straight out of the text, without building a JSON tree, and gives none for anything less
 * plain. readFrame() parses the whole frame, and readType(), readAuthToken() and readSend() then
 * take checked values from the result, throwing RejectedFrame with the message's id once that is
 * known to be usable. peekId() looks for the id alone, in the first bytes of a frame.
 */
#include "frames/client_frames.h"

#include "core/errors.h"
#include "core/wire/frame_decoding.h"
#include "core/wire/protocol.h"
#include "core/wire/traffic_messages.h"
#include "core/text.h"
#include "frames/device_uid.h"
#include "frames/raw_json.h"
#include "frames/relay_error.h"

#include <QByteArray>

namespace zantrel::relayserver {

using namespace wire::protocol;

namespace {

constexpr std::size_t peekedBytes = 512;

// What a JSON string holds between its quotes, as it stands in the frame; none for any other
// value.
std::optional<std::string_view> betweenQuotes(std::string_view raw)
{
    // A lone quote is both first and last character, so the length has to be checked as well.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
        return std::nullopt;
    }
    return raw.substr(1, raw.size() - 2);
}

// Printable ASCII with nothing to unescape, and no blank.
bool isPlainText(std::string_view text, std::size_t maxLength)
{
    if (text.empty() || text.size() > maxLength) {
        return false;
    }
    for (const char c : text) {
        // Bytes of multi-byte UTF-8 fail here however char is signed: negative ones are below the
        // blank, others above '~'.
        if (c <= ' ' || c > '~' || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// Follows the parser's events down to the top-level "id" string and stops there.
class IdFinder
{
public:
    using number_integer_t = wire::Json::number_integer_t;
    using number_unsigned_t = wire::Json::number_unsigned_t;
    using number_float_t = wire::Json::number_float_t;
    using string_t = wire::Json::string_t;
    using binary_t = wire::Json::binary_t;

    // These events are called by the JSON library's SAX parser; returning false from any of them
    // ends the parse.
    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }
    bool number_unsigned(number_unsigned_t) { return scalar(); }
    bool number_float(number_float_t, const string_t &) { return scalar(); }
    bool binary(binary_t &) { return scalar(); }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const wire::Json::exception &) { return false; }

    bool key(string_t &key)
    {
        // Set anew at each key, and true just inside the outermost object. In
        // {"x":{"id":"a"},"id":"b"} the first id is at depth 2 and is passed over, so "b" is
        // found.
        m_atId = m_depth == 1 && key == idField;
        return true;
    }

    bool string(string_t &value)
    {
        if (m_atId) {
            id = std::move(value);
        }
        return scalar();
    }

    std::optional<std::string> id;

private:
    // The value after the top-level id ends the parse whatever its type: {"id":7} stops with no id
    // found.
    bool scalar() { return !m_atId; }
    bool open()
    {
        ++m_depth;
        return !m_atId;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_atId = false;
};

// Runs one read and turns the decoder's FormatError into a RejectedFrame. Pass the id once it has
// been validated, so the rejection names the message it answers.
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

std::optional<PlainSend> scanPlainSend(std::string_view utf8)
{
    std::array<RawMember, 4> members{{{typeField, {}}, {idField, {}}, {toField, {}}, {payloadField, {}}}};
    if (!scanJsonObject(utf8, members)) {
        return std::nullopt;
    }
    // The names follow the order of the array above, so the two must change together. A member
    // that is not found keeps its empty value and fails the checks below.
    const auto &[type, id, to, payload] = members;
    PlainSend send;
    const auto typeText = betweenQuotes(type.value);
    const auto idText = betweenQuotes(id.value);
    const auto toText = betweenQuotes(to.value);
    if (typeText != std::string_view(sendType) || !idText || !isPlainText(*idText, maxIdLength) || !toText || !lowerUid(*toText, send.to)
        || !payload.value.starts_with('{')) {
        return std::nullopt;
    }
    // Taken with its quotes, unlike idText, so it is already a JSON string and needs no escaping
    // when put into another frame.
    send.quotedId = id.value;
    send.payload = payload.value;
    return send;
}

wire::Json readFrame(std::string_view utf8)
{
    try {
        // fromRawData wraps the caller's bytes without copying, so utf8 has to stay valid while
        // the decoder runs.
        return wire::decodeMessage(QByteArray::fromRawData(utf8.data(), static_cast<qsizetype>(utf8.size())));
    } catch (const FormatError &) {
        // The shared decoder words its failures for a device reading the server; this side
        // needs its own.
        throw RejectedFrame{std::nullopt, errors::notJsonObject()};
    }
}

std::string readType(const wire::Json &frame)
{
    return checked([&] { return wire::requiredString(frame, typeField); }).toStdString();
}

std::string readAuthToken(const wire::Json &frame)
{
    return checked([&] { return wire::requiredString(frame, authTokenField); }).toStdString();
}

SendRequest readSend(const wire::Json &frame)
{
    const QString id = checked([&] { return wire::requiredString(frame, idField); });
    if (!wire::isUsableMessageId(id)) {
        // An unusable id is not repeated in the rejection; the checks after this one pass
        // request.id along.
        throw RejectedFrame{std::nullopt, errors::invalidMessage(wire::messageIdRule().toStdString())};
    }
    SendRequest request;
    request.id = id.toStdString();
    // Lower case gives one spelling for each device, however the sender wrote the UID.
    request.to = checked([&] { return wire::requiredUid(frame, toField); }, request.id).toLower().toStdString();
    const auto payload = frame.find(payloadField);
    if (payload == frame.end() || !payload->is_object()) {
        throw RejectedFrame{request.id, errors::invalidMessage("Поле payload должно быть JSON-объектом")};
    }
    request.payload = *payload;
    return request;
}

std::optional<std::string> peekId(std::string_view utf8)
{
    const std::string_view head = utf8.substr(0, peekedBytes);
    IdFinder finder;
    // The result is ignored, since finding the id also stops the parse with false. Cutting at 512
    // bytes usually breaks the JSON, which does no harm if the id came earlier; an id string that
    // is itself cut off is not reported, so no partial id comes out.
    wire::Json::sax_parse(head.begin(), head.end(), &finder);
    if (!finder.id) {
        return std::nullopt;
    }
    const QString id = trimmed(QString::fromStdString(*finder.id));
    return wire::isUsableMessageId(id) ? std::optional(id.toStdString()) : std::nullopt;
}

} // namespace zantrel::relayserver

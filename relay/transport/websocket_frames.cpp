/*
 * Turns received bytes into WebSocket events, and builds headers and close frames for the way out.
 * FrameReader::next repeats nextFrame, which has readHeader judge the header, waits for the whole
 * frame, unmasks it in place and then either yields an event or stores a fragment in m_message.
 * The caller drops the consumed bytes and offers the remainder again once more has arrived.
 * Message state outlives a call, so control frames may come between fragments.
 */
#include "transport/websocket_frames.h"

#include "core/utf8.h"

#include "core/wire/websocket_frame_header.h"

#include <algorithm>
#include <variant>

namespace zantrel::relayserver::websocket {

namespace {

constexpr std::size_t maxControlPayload = 125;
constexpr std::size_t maxCloseReason = maxControlPayload - 2;

bool isControl(Opcode opcode)
{
    // The top bit of the four-bit opcode marks control frames: 0x8 to 0xA have it, 0x0 to 0x2 do
    // not.
    return (static_cast<std::uint8_t>(opcode) & 0x8U) != 0;
}

bool isKnown(std::uint8_t opcode)
{
    return opcode <= 0x2U || (opcode >= 0x8U && opcode <= 0xAU);
}

// The codes a peer may put in a close frame.
bool isSendableCloseCode(std::uint16_t code)
{
    // 1005 and 1006 only report a close locally and never travel in a frame; 1004 and 1012 to 2999
    // are refused too.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

} // namespace

void appendHeader(std::string &out, Opcode opcode, std::size_t size)
{
    // 0x80 is the final-fragment bit, so a text frame starts with 0x81 and a close frame with
    // 0x88.
    out.append(wire::WebSocketFrameHeader(0x80U | static_cast<std::uint8_t>(opcode), size, false).bytes());
}

void appendClose(std::string &out, std::uint16_t code, std::string_view reason)
{
    reason = reason.substr(0, maxCloseReason);
    appendHeader(out, Opcode::close, 2 + reason.size());
    // The code goes high byte first: 1000 is sent as 0x03 0xE8.
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFFU));
    out.append(reason);
}

std::optional<Event> FrameReader::next(char *data, std::size_t size, std::size_t &consumed)
{
    consumed = 0;
    // Clearing waits until now because the last event's payload may point into m_message. The
    // capacity stays until releaseHeld.
    if (!m_inMessage) {
        m_message.clear(); // the last message's bytes were handed on already
    }
    for (;;) {
        std::size_t taken = 0;
        auto event = nextFrame(data + consumed, size - consumed, taken);
        consumed += taken;
        // A whole fragment followed by half a frame ends here with no event and `consumed`
        // covering the fragment alone.
        if (event || taken == 0) {
            return event;
        }
        // A fragment was taken in; the message goes on in the next frame.
    }
}

// The header's fields, checked against the limits before any payload is waited for: the
// header when it is whole and acceptable, none when more must arrive, or a failure.
std::variant<FrameReader::Header, std::monostate, Event> FrameReader::readHeader(const char *data, std::size_t size)
{
    // char may be signed: without the cast, a byte of 0x80 or more would widen to a negative
    // number and spoil the length put together below.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    const std::uint8_t code = byte(0) & 0x0FU;
    if ((byte(0) & 0x70U) != 0) {
        return fail(closeCode::protocolError, "a reserved bit is set");
    }
    if (!isKnown(code)) {
        return fail(closeCode::protocolError, "an unknown opcode");
    }
    if ((byte(1) & 0x80U) == 0) {
        return fail(closeCode::protocolError, "an unmasked frame");
    }
    Header header{(byte(0) & 0x80U) != 0, static_cast<Opcode>(code), byte(1) & 0x7FU, 2};
    if (header.length == 126 || header.length == 127) {
        const std::size_t extra = header.length == 126 ? 2 : 8;
        if (size < header.size + extra) {
            return std::monostate{};
        }
        // The marker gives way to the real length, high byte first: 126 followed by 0x01 0x00
        // gives 256.
        header.length = 0;
        for (std::size_t i = 0; i < extra; ++i) {
            header.length = (header.length << 8) | byte(header.size + i);
        }
        header.size += extra;
        if ((header.length >> 63) != 0) {
            return fail(closeCode::protocolError, "a frame length past 2^63");
        }
    }
    if (isControl(header.opcode)) {
        if (!header.fin || header.length > maxControlPayload) {
            return fail(closeCode::protocolError, "a fragmented or oversized control frame");
        }
    } else {
        if ((header.opcode == Opcode::continuation) != m_inMessage) {
            return fail(closeCode::protocolError, m_inMessage ? "a new message inside another" : "a continuation of nothing");
        }
        // Compares with the room left: with a limit of 1000 and 600 bytes held, 400 more pass and
        // 401 fail. The std::min keeps the subtraction from wrapping below zero.
        if (header.length > m_maxMessageBytes - std::min(m_maxMessageBytes, m_message.size())) {
            return fail(closeCode::tooBig, "a frame over the message limit");
        }
    }
    header.size += 4; // the mask
    return header;
}

// One frame: its event, or none with `taken` 0 when it has not arrived whole, or none with
// `taken` set when it was a fragment of a message that goes on.
std::optional<Event> FrameReader::nextFrame(char *data, std::size_t size, std::size_t &taken)
{
    if (m_failed || size < 2) {
        return std::nullopt;
    }
    const auto read = readHeader(data, size);
    if (const auto *failure = std::get_if<Event>(&read)) {
        return *failure;
    }
    if (std::holds_alternative<std::monostate>(read)) {
        return std::nullopt;
    }
    const auto [fin, opcode, length, header] = std::get<Header>(read);
    // Nothing has been changed yet, so an incomplete frame can be offered again. Unmasking sooner
    // would apply the XOR twice to the same bytes and bring the mask back.
    if (size < header || size - header < length) {
        return std::nullopt;
    }
    const char *mask = data + header - 4;
    char *payload = data + header;
    for (std::size_t i = 0; i < length; ++i) {
        payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    taken = header + static_cast<std::size_t>(length);
    const std::string_view bytes(payload, static_cast<std::size_t>(length));

    // Control frames return before the message fields are touched, so a ping between two fragments
    // leaves the message as it was.
    switch (opcode) {
    case Opcode::ping:
        return Event{Event::Kind::ping, bytes, 0, {}};
    case Opcode::pong:
        return Event{Event::Kind::pong, bytes, 0, {}};
    case Opcode::close:
        return closeEvent(bytes);
    default:
        break;
    }
    // Only the first frame of a message names its type; continuations keep it.
    if (opcode != Opcode::continuation) {
        m_messageIsText = opcode == Opcode::text;
    }
    // A message in one frame is not copied: its payload points into the caller's buffer, which
    // must stay in place while the event is used.
    if (fin && !m_inMessage) {
        return finishMessage(bytes);
    }
    m_message.append(bytes);
    m_inMessage = !fin;
    if (!fin) {
        return std::nullopt;
    }
    return finishMessage(m_message);
}

std::optional<Event> FrameReader::closeEvent(std::string_view bytes)
{
    if (bytes.empty()) {
        return Event{Event::Kind::close, {}, 0, {}};
    }
    if (bytes.size() == 1) {
        return fail(closeCode::protocolError, "a close frame of one byte");
    }
    const auto status = static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[0]) << 8) | static_cast<std::uint8_t>(bytes[1]));
    if (!isSendableCloseCode(status) || !isValidUtf8(bytes.substr(2))) {
        return fail(closeCode::protocolError, "a malformed close frame");
    }
    return Event{Event::Kind::close, bytes.substr(2), status, {}};
}

std::optional<Event> FrameReader::finishMessage(std::string_view bytes)
{
    // Checked on the whole message, since a character's bytes may be split between two fragments.
    if (m_messageIsText && !isValidUtf8(bytes)) {
        return fail(closeCode::invalidPayload, "a text message that is not UTF-8");
    }
    return Event{Event::Kind::message, bytes, 0, {}};
}

Event FrameReader::fail(std::uint16_t code, std::string_view why)
{
    // From here on nextFrame takes nothing, so next returns none at once. `why` is kept as a view,
    // hence the string literals passed in.
    m_failed = true;
    return Event{Event::Kind::failure, {}, code, why};
}

} // namespace zantrel::relayserver::websocket

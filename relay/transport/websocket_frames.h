#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The WebSocket framing (RFC 6455) of the relay's side, after the upgrade: a device's frames
// read out of what has arrived, and the relay's frames appended to what goes out. No
// extensions are offered, so any reserved bit is a fault.
namespace zantrel::relayserver::websocket {

enum class Opcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

namespace closeCode {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t goingAway = 1001;
inline constexpr std::uint16_t protocolError = 1002;
inline constexpr std::uint16_t invalidPayload = 1007;
inline constexpr std::uint16_t policyViolation = 1008;
inline constexpr std::uint16_t tooBig = 1009;
} // namespace closeCode

// Appends the header of a final, unmasked frame whose payload of `size` bytes follows.
void appendHeader(std::string &out, Opcode opcode, std::size_t size);
// Appends a whole close frame: the code and the reason (at most 123 bytes are kept).
void appendClose(std::string &out, std::uint16_t code, std::string_view reason);

// What a device's frames amount to, one at a time.
struct Event
{
    enum class Kind : std::uint8_t { message, ping, pong, close, failure };
    Kind kind = Kind::message;
    // A message's bytes, a ping's or pong's payload, a close frame's reason; unmasked and
    // valid until the next call of next().
    std::string_view payload;
    // The close frame's code (0 when it gave none), or the code to close with on a failure.
    std::uint16_t code = 0;
    // What went wrong, for the log, on a failure.
    std::string_view why;
};

// Reads a device's frames, unmasking them in place. Every limit is checked on the header,
// before the payload is waited for; a message of one frame is handed on where it lies.
class FrameReader
{
public:
    explicit FrameReader(std::size_t maxMessageBytes)
        : m_maxMessageBytes(maxMessageBytes)
    {
    }

    // The next event out of `data`; none when a whole frame has not arrived yet. `consumed`
    // is what it took either way (fragments of a message are taken in as they come). After
    // a failure it reads nothing more.
    [[nodiscard]] std::optional<Event> next(char *data, std::size_t size, std::size_t &consumed);

    [[nodiscard]] std::size_t heldBytes() const noexcept { return m_message.capacity(); }

    // Gives back what the last message in several frames kept, unless one is still arriving.
    void releaseHeld()
    {
        if (!m_inMessage) {
            std::string().swap(m_message);
        }
    }

private:
    struct Header
    {
        bool fin;
        Opcode opcode;
        std::uint64_t length;
        std::size_t size;
    };

    std::variant<Header, std::monostate, Event> readHeader(const char *data, std::size_t size);
    std::optional<Event> nextFrame(char *data, std::size_t size, std::size_t &taken);
    std::optional<Event> closeEvent(std::string_view bytes);
    std::optional<Event> finishMessage(std::string_view bytes);
    Event fail(std::uint16_t code, std::string_view why);

    const std::size_t m_maxMessageBytes;
    std::string m_message;
    bool m_inMessage = false;
    bool m_messageIsText = false;
    bool m_failed = false;
};

} // namespace zantrel::relayserver::websocket

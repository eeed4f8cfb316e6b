#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zantrel::wire {

// The bytes that open a WebSocket frame (RFC 6455): the first byte as given (FIN, reserved
// bits, opcode), then the payload's length in its shortest form, flagged as masked for a
// client's frame, whose four mask bytes the writer appends. The relay writes its frames
// with it; tests and benchmarks write a device's frames.
class WebSocketFrameHeader
{
public:
    constexpr WebSocketFrameHeader(std::uint8_t first, std::uint64_t length, bool masked) noexcept
    {
        const auto mask = static_cast<std::uint8_t>(masked ? 0x80U : 0U);
        m_bytes[m_size++] = static_cast<char>(first);
        if (length < 126) {
            m_bytes[m_size++] = static_cast<char>(mask | length);
            return;
        }
        const int lengthBytes = length <= 0xFFFF ? 2 : 8;
        m_bytes[m_size++] = static_cast<char>(mask | (lengthBytes == 2 ? 126U : 127U));
        for (int shift = (lengthBytes - 1) * 8; shift >= 0; shift -= 8) {
            m_bytes[m_size++] = static_cast<char>((length >> shift) & 0xFFU);
        }
    }

    [[nodiscard]] constexpr std::string_view bytes() const noexcept { return {m_bytes.data(), m_size}; }

private:
    std::array<char, 10> m_bytes{};
    std::size_t m_size = 0;
};

} // namespace zantrel::wire

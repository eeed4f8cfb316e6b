// The relay's reading of a device's WebSocket frames, straight from the network: the input
// arrives in pieces whose sizes its first bytes choose, and what is not taken stays for the
// next piece, as the relay's connections do it. It may refuse anything, never crash, read
// out of bounds or take more than it was given.
#include "transport/websocket_frames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    zantrel::relayserver::websocket::FrameReader reader(1 + data[1] * 64);
    std::string buffer;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        buffer += input.substr(at, piece);
        std::size_t taken = 0;
        for (;;) {
            std::size_t consumed = 0;
            const auto event = reader.next(buffer.data() + taken, buffer.size() - taken, consumed);
            if (consumed > buffer.size() - taken) {
                std::abort();
            }
            taken += consumed;
            if (!event) {
                break;
            }
        }
        buffer.erase(0, taken);
    }
    return 0;
}

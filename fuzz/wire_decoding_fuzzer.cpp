// The application's reading of what the relay sends: every frame, text or binary, through
// the event reader and both handshake readers. Each may refuse a frame, never crash on it.
#include "core/wire/handshake_messages.h"
#include "core/wire/server_event.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zantrel::wire;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const Frame frames[] = {bytes, QString::fromUtf8(bytes)};
    for (const Frame &frame : frames) {
        [[maybe_unused]] const auto event = readServerEvent(frame);
        for (const bool registration : {true, false}) {
            try {
                [[maybe_unused]] const auto identity = readHandshakeResponse(frame, registration);
            } catch (const std::exception &) {
            }
        }
    }
    return 0;
}

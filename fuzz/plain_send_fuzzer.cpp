// The relay's fast path against its full reader: a frame that scanPlainSend takes must be a
// relay.send the full reader takes too, for the same receiver, id and payload, and the
// relay.message made of its raw parts must read the same in a device's reader. The fast path
// may leave any frame to the full reader; it must never take one the full reader refuses or
// reads otherwise. Each input is one frame.
#include "frames/client_frames.h"
#include "frames/relay_error.h"

#include "core/wire/protocol.h"
#include "core/wire/server_event.h"
#include "core/wire/traffic_messages.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

namespace {

using namespace zantrel;
using namespace zantrel::relayserver;

const std::string sender = "0b5f4c0e-1f7a-4c3e-9d2a-6e8b1a2c3d4e";

std::optional<SendRequest> readFully(const std::string &frame)
{
    try {
        const wire::Json parsed = readFrame(frame);
        if (readType(parsed) != wire::protocol::sendType) {
            return std::nullopt;
        }
        return readSend(parsed);
    } catch (const RejectedFrame &) {
        return std::nullopt;
    }
}

// What a device reads in the relay.message the relay writes with these parts: it must be
// the full reader's id and payload, from the sender.
void checkReadByDevice(std::string_view quotedId, std::string_view payload, const SendRequest &full)
{
    const auto event = wire::readServerEvent(QString::fromStdString(wire::encodeMessage(quotedId, sender, payload)));
    const auto *message = std::get_if<wire::RelayMessage>(&event);
    if (message == nullptr || message->id != QString::fromStdString(full.id) || message->from != QString::fromStdString(sender)
        || !message->payload || *message->payload != full.payload) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string frame(reinterpret_cast<const char *>(data), size);
    const auto full = readFully(frame);
    if (full) {
        checkReadByDevice(wire::Json(full->id).dump(), full->payload.dump(), *full);
    }
    const auto plain = scanPlainSend(frame);
    if (!plain) {
        return 0;
    }
    if (!full || plain->receiver() != full->to) {
        std::abort();
    }
    checkReadByDevice(plain->quotedId, plain->payload, *full);
    return 0;
}

#pragma once

#include "routing/outcome.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrel::relayserver {

// A device's authenticated connection as the routing sees it: where its messages and the
// answers to its own messages go, and what is closed when a newer connection replaces it.
class DeviceLine
{
public:
    // On the line's own shard. Queues a relay.message; the sender hears once it is written
    // or lost. `replyTo`: where the answer goes when the sender is on another relay node,
    // empty when it is on this one. False when this connection takes nothing more.
    virtual bool relayMessage(std::string_view senderUid, std::string_view quotedId, std::string_view payload,
                              std::string_view replyTo) = 0;
    // On the line's own shard: the answer to a message this device sent.
    virtual void answer(std::string_view quotedId, Outcome outcome) = 0;
    // From any thread.
    virtual void close(std::uint16_t code, std::string reason) = 0;

protected:
    ~DeviceLine() = default;
};

} // namespace zantrel::relayserver

#pragma once

#include "routing/device_line.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace zantrel::relayserver {

// The relay nodes beside this one, as the router reaches them: where a device no shard here
// holds may be, and where answers go whose sender is there. Every call on the caller's shard.
class OtherNodes
{
public:
    enum class Handoff : char {
        sent,
        // No node can hold such a device.
        nowhere,
        // The nodes cannot be reached now: the message was not sent.
        unreachable,
    };

    // A connection of this node now holds the device: it is taken from any other node.
    virtual void hold(std::string_view uid) = 0;
    // No connection of this node holds the device any more.
    virtual void release(std::string_view uid) = 0;
    // Calls `then` on `shard` once the other nodes can reach every device held so far, or
    // they cannot be reached at all now.
    virtual void whenReachable(std::size_t shard, std::function<void()> then) = 0;
    // Its answer comes back through the router's acknowledge() on `fromShard`.
    virtual Handoff forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view quotedId,
                            std::string_view payload) = 0;
    // The answer to a message another node handed here.
    virtual void reply(std::size_t shard, std::string_view replyTo, Delivery delivery) = 0;
    // The answer for a sender no shard here holds now.
    virtual void answer(std::string_view senderUid, std::string_view quotedId, Delivery delivery) = 0;

protected:
    ~OtherNodes() = default;
};

} // namespace zantrel::relayserver

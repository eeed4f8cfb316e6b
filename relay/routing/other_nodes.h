#pragma once

#include "routing/device_line.h"
#include "routing/handoff.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace zantrel::relayserver {

// The relay nodes beside this one, as the router reaches them: where a device no shard here
// holds may be, and where answers go whose sender is there. Every call on the caller's shard.
class OtherNodes
{
public:
    // A connection of this node now holds the device: it is taken from any other node.
    virtual void hold(std::string_view uid) = 0;
    // No connection of this node holds the device any more.
    virtual void release(std::string_view uid) = 0;
    // Calls `then` on `shard` once the other nodes can reach every device held so far, or
    // they cannot be reached at all now.
    virtual void whenReachable(std::size_t shard, std::function<void()> then) = 0;
    // Its outcome comes back through the router's answer() on `fromShard`.
    virtual Handoff forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view quotedId,
                            std::string_view payload) = 0;
    // The outcome of a message another node handed here, for the node that asked.
    virtual void answerNode(std::size_t shard, std::string_view replyTo, Outcome outcome) = 0;
    // The outcome for a sender no shard here holds now.
    virtual void answerSender(std::string_view senderUid, std::string_view quotedId, Outcome outcome) = 0;

protected:
    ~OtherNodes() = default;
};

} // namespace zantrel::relayserver

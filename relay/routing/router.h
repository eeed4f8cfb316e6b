#pragma once

#include "routing/device_directory.h"
#include "routing/other_nodes.h"
#include "routing/packed_fields.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel::relayserver {

// Carries relayed messages to their receivers' lines and the answers back to their
// senders' current lines: at once on the caller's own shard, and to another shard in one
// batch per turn of the caller's thread, so no message costs a thread hop of its own. A
// device no shard holds may be on another relay node, when there are others.
class Router
{
public:
    explicit Router(DeviceDirectory &directory)
        : m_directory(directory)
    {
    }

    // The shards, in order of their numbers; set before any connection is served.
    void setShards(std::vector<boost::asio::any_io_executor> shards);
    // The other nodes, when this relay is one of several; set before any connection is served.
    void setOtherNodes(OtherNodes *nodes) { m_nodes = nodes; }
    [[nodiscard]] const std::vector<boost::asio::any_io_executor> &shards() const noexcept { return m_shards; }

    // Makes the line the device's connection; returns the one it replaces on this node, if any.
    [[nodiscard]] std::shared_ptr<DeviceLine> arrive(std::size_t shard, const std::string &uid, const std::shared_ptr<DeviceLine> &line);
    // The line no longer takes the device's messages.
    void leave(const std::string &uid, const DeviceLine *line);
    // Calls `then` on `shard` once the devices arrived so far are reachable from every node:
    // at once when this relay is the only one.
    void afterArrival(std::size_t shard, std::function<void()> then);

    // Hands the message to the receiver's line, whose outcome comes back through answer().
    // `id` is the message id as a JSON string; `payload` a JSON object; `replyTo` where
    // another node waits for the answer, empty when the sender is here. Runs on
    // `fromShard`'s thread.
    Handoff forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view id,
                    std::string_view payload, std::string_view replyTo = {});
    // Tells the sender's current line the outcome, or the node that asked. Dropped when the
    // sender has no connection any more.
    void answer(std::size_t fromShard, std::string_view senderUid, std::string_view id, Outcome outcome, std::string_view replyTo = {});

private:
    struct Outbox
    {
        std::vector<std::string> batches; // by the shard they go to
        bool posted = false;
    };

    void post(std::size_t fromShard, std::size_t toShard, packed::Kind kind, std::initializer_list<std::string_view> fields);
    void sendBatches(std::size_t fromShard);
    void readBatch(std::size_t shard, const std::string &batch);

    DeviceDirectory &m_directory;
    OtherNodes *m_nodes = nullptr;
    std::vector<boost::asio::any_io_executor> m_shards;
    // Each touched only by its shard's thread.
    std::vector<Outbox> m_outboxes;
};

} // namespace zantrel::relayserver

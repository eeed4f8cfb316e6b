#pragma once

#include "routing/device_directory.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel::relayserver {

// Carries relayed messages to their receivers' lines and the answers back to their
// senders' current lines: at once on the caller's own shard, and to another shard in one
// batch per turn of the caller's thread, so no message costs a thread hop of its own.
class Router
{
public:
    explicit Router(DeviceDirectory &directory)
        : m_directory(directory)
    {
    }

    // The shards, in order of their numbers; set before any connection is served.
    void setShards(std::vector<boost::asio::any_io_executor> shards);

    // Hands the message to the receiver's line, whose receipt comes back through
    // acknowledge(). False when the receiver has no connection here. `id` is the message
    // id as a JSON string; `payload` a JSON object. Runs on `fromShard`'s thread.
    bool forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view id,
                 std::string_view payload);
    // Answers the sender's current line: delivered, or receiver_offline. Dropped when the
    // sender has no connection any more.
    void acknowledge(std::size_t fromShard, std::string_view senderUid, std::string_view id, bool delivered);

private:
    enum class Kind : char { forward = 'f', delivered = 'd', undelivered = 'u' };
    struct Outbox
    {
        std::vector<std::string> letters; // by the shard they go to
        bool posted = false;
    };

    bool deliverHere(DeviceDirectory::Home home, std::string_view senderUid, std::string_view id, std::string_view payload);
    void post(std::size_t fromShard, std::size_t toShard, Kind kind, std::initializer_list<std::string_view> fields);
    void sendMail(std::size_t fromShard);
    void readMail(std::size_t shard, const std::string &letters);

    DeviceDirectory &m_directory;
    std::vector<boost::asio::any_io_executor> m_shards;
    // Each touched only by its shard's thread.
    std::vector<Outbox> m_outboxes;
};

} // namespace zantrel::relayserver

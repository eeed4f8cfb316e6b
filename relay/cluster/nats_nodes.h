#pragma once

#include "cluster/device_claims.h"
#include "cluster/nats_connection.h"
#include "cluster/nats_flusher.h"
#include "cluster/pending_requests.h"
#include "operator/metrics.h"
#include "operator/relay_config.h"
#include "routing/other_nodes.h"
#include "routing/router.h"
#include "store/device_store.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zantrel::relayserver {

// The other relay nodes, reached through NATS (cluster/node_messages.h says how). A node
// subscribes to the subject of each device it holds (in one queue group, so a message
// reaches one connection even while a device moves), and a message for a device no shard
// here holds is a request on that subject: the holder writes it to its socket and answers
// with the outcome, and nobody holding it is the server's "no responders" at once. A request
// left unanswered past its deadline (the holder died with it) is answered as uncertain.
// Taking a device is claimed on every node, and the older connection elsewhere is closed
// (cluster/device_claims.h).
class NatsNodes final : public OtherNodes
{
public:
    // `answerWithin`: how long a node may take to answer a message it was handed.
    NatsNodes(const ClusterConfig &cluster, Router &router, DeviceDirectory &directory, DeviceStore &store, RelayMetrics &metrics,
              std::size_t maxMessageBytes, std::chrono::milliseconds answerWithin);
    ~NatsNodes();
    NatsNodes(const NatsNodes &) = delete;
    NatsNodes &operator=(const NatsNodes &) = delete;

    // Connects, after the router has its shards; from then on the router hands it messages.
    void start();

    void hold(std::string_view uid) override;
    void release(std::string_view uid) override;
    void whenReachable(std::size_t shard, std::function<void()> then) override;
    Handoff forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view quotedId,
                    std::string_view payload) override;
    void answerNode(std::size_t shard, std::string_view replyTo, Outcome outcome) override;
    void answerSender(std::string_view senderUid, std::string_view quotedId, Outcome outcome) override;

private:
    // A message from NATS, copied out of nats.c's: nats.c frees its own through a thread that
    // is gone once the connection is, so none may outlive the callback.
    struct NatsMessage
    {
        std::string subject;
        std::string replyTo;
        std::string data;
        bool noResponders = false;
    };
    struct Shard
    {
        // Filled by nats.c's thread, emptied by the shard's, one post per batch.
        std::mutex mutex;
        std::vector<NatsMessage> inbox;
        bool posted = false;
        // The shard's own.
        PendingRequests pending;
        std::unique_ptr<boost::asio::steady_timer> timer;
        bool timerSet = false;
        std::string subject;
        std::string replyTo;
        std::string data;
        // Answers of this turn, by the asking node's shard they go to: one message each.
        std::unordered_map<std::string, std::string> answers;
        bool answersPosted = false;
    };
    // Told by nats.c's delivery thread once it is past every subscription, at stop.
    struct Passed
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
    };

    static void onDeviceMessage(natsConnection *, natsSubscription *, natsMsg *message, void *self);
    static void onReply(natsConnection *, natsSubscription *, natsMsg *message, void *self);

    void awaitDeliveryThread();
    void toShard(std::size_t shard, natsMsg *message);
    void readInbox(std::size_t shard);
    void takeRequest(std::size_t shard, std::string_view receiverUid, const NatsMessage &message);
    void takeSenderAnswer(std::size_t shard, std::string_view senderUid, const NatsMessage &message);
    void takeAnswers(std::size_t shard, const NatsMessage &message);
    void answerPending(std::size_t shard, std::uint64_t request, Outcome outcome);
    void answerNobodyHolds(std::size_t shard, std::uint64_t request);
    void watchDeadlines(std::size_t shard);
    void publishAnswer(const char *replyTo, Outcome outcome);
    void sendAnswers(std::size_t shard);

    const ClusterConfig &m_cluster;
    Router &m_router;
    DeviceDirectory &m_directory;
    DeviceStore &m_store;
    RelayMetrics &m_metrics;
    const std::size_t m_maxMessageBytes;
    const std::chrono::milliseconds m_answerWithin;
    // This run of this node's.
    const std::string m_replyPrefix;
    std::vector<std::unique_ptr<Shard>> m_shards;
    DeviceClaims m_claims;
    Passed m_deliveryPassed;
    natsSubscription *m_replies = nullptr;
    std::unique_ptr<NatsFlusher> m_flusher;
    // Last, so it goes first: no callback runs once it is gone.
    std::unique_ptr<NatsConnection> m_nats;
};

} // namespace zantrel::relayserver

#pragma once

#include "cluster/nats_connection.h"
#include "operator/metrics.h"
#include "operator/relay_config.h"
#include "routing/other_nodes.h"
#include "routing/router.h"
#include "store/device_store.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zantrel::relayserver {

// The other relay nodes, reached through NATS. A node subscribes to the subject of each
// device it holds (in one queue group, so a message reaches one connection even while a
// device moves), and a message for a device no shard here holds is a request on that
// subject: the holder writes it to its socket and replies with the outcome, and nobody
// holding it is the server's "no responders" at once. A request left unanswered past its
// deadline (the holder died with it) is answered as uncertain. Taking a device is announced
// to every node, and the older connection elsewhere is closed.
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
    using Clock = std::chrono::steady_clock;

    struct Held
    {
        natsSubscription *subscription = nullptr;
        // When this node took the device, in nanoseconds of the system clock.
        std::int64_t since = 0;
    };
    // A message handed to another node, waiting for its answer.
    struct Pending
    {
        std::string receiverUid;
        std::string senderUid;
        std::string quotedId;
    };
    // A message from NATS, copied out of nats.c's: nats.c frees its own through a thread that
    // is gone once the connection is, so none may outlive the callback.
    struct Letter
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
        std::vector<Letter> inbox;
        bool posted = false;
        // The shard's own.
        std::uint64_t nextRequest = 0;
        std::unordered_map<std::uint64_t, Pending> pending;
        std::deque<std::pair<Clock::time_point, std::uint64_t>> deadlines;
        std::unique_ptr<boost::asio::steady_timer> timer;
        bool timerSet = false;
        std::string subject;
        std::string replyTo;
        std::string data;
        // Answers of this turn, by the asking node's shard they go to: one message each.
        std::unordered_map<std::string, std::string> replies;
        bool repliesPosted = false;
    };

    static void onDeviceMessage(natsConnection *, natsSubscription *, natsMsg *message, void *self);
    static void onReply(natsConnection *, natsSubscription *, natsMsg *message, void *self);
    static void onClaim(natsConnection *, natsSubscription *, natsMsg *message, void *self);

    void awaitDeliveryThread();
    void claim(std::string_view uid, std::int64_t since);
    void claimAgain();
    void toShard(std::size_t shard, natsMsg *message);
    void readInbox(std::size_t shard);
    void takeRequest(std::size_t shard, std::string_view receiverUid, const Letter &letter);
    void takeAnswer(std::size_t shard, std::string_view senderUid, const Letter &letter);
    void takeReply(std::size_t shard, const Letter &letter);
    std::optional<Pending> takePending(std::size_t shard, std::uint64_t request);
    void settle(std::size_t shard, std::uint64_t request, Outcome outcome);
    void settleNobody(std::size_t shard, std::uint64_t request);
    void watchDeadlines(std::size_t shard);
    void publishReply(const char *replyTo, Outcome outcome);
    void sendReplies(std::size_t shard);

    const ClusterConfig &m_cluster;
    Router &m_router;
    DeviceDirectory &m_directory;
    DeviceStore &m_store;
    RelayMetrics &m_metrics;
    const std::size_t m_maxMessageBytes;
    const std::chrono::milliseconds m_answerWithin;
    // This run of this node: replies to an earlier run's requests find nothing here.
    const std::string m_replyPrefix;
    std::vector<std::unique_ptr<Shard>> m_shards;

    // nats.c writes what was published a millisecond after its first publish, to gather more;
    // twice per message across nodes. This thread writes it at once with a ping, and whatever
    // comes while it waits for the pong goes with the next: batches as large as the load.
    // The pong also says the server has this node's subscriptions so far.
    void publish(const char *subject, std::string_view data);
    void flushSoon();
    void flushUntilStopped();
    std::mutex m_flushMutex;
    std::condition_variable m_flushWake;
    std::atomic<bool> m_flushWanted = false;
    std::vector<std::pair<std::size_t, std::function<void()>>> m_toConfirm;
    bool m_stopping = false;
    std::thread m_flusher;

    // Told by nats.c's delivery thread once it is past every subscription, at stop.
    struct Passed
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
    };
    Passed m_deliveryPassed;

    std::mutex m_heldMutex;
    std::unordered_map<std::string, Held> m_held;
    natsSubscription *m_replies = nullptr;
    natsSubscription *m_claims = nullptr;
    // Last, so it goes first: no callback runs once it is gone.
    std::unique_ptr<NatsConnection> m_nats;
};

} // namespace zantrel::relayserver

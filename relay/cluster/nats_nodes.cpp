/*
 * Carries messages between relay nodes as NATS requests with reply subjects. forward() publishes a
 * request and enters it in the sending shard's pending list. What arrives on the NATS thread is
 * copied into a shard's inbox, and readInbox() handles it on that shard's executor, so pending
 * requests and answer batches need no lock. Requests from other nodes go to the router, and their
 * answers leave through answerNode(), gathered by asking shard. A request of this node ends with
 * an answer, with no responders or at its deadline. start() must come before any traffic, and the
 * destructor takes the parts down in a fixed order.
 */
#include "cluster/nats_nodes.h"

#include "cluster/node_messages.h"
#include "frames/device_uid.h"
#include "operator/relay_log.h"

#include <boost/asio/post.hpp>

namespace zantrel::relayserver {

namespace {

using Clock = std::chrono::steady_clock;

// Messages one shard may have waiting for other nodes' answers; more is refused as if the
// nodes could not be reached, rather than held.
constexpr std::size_t maxPendingPerShard = 65536;

// Throws, so start() fails rather than leave a node running that hears no replies or no claims.
void checkStatus(natsStatus status, const char *what)
{
    if (status != NATS_OK) {
        throw NatsError(std::string(what) + ": " + natsStatus_GetText(status));
    }
}

} // namespace

// Touches no NATS yet; start() does. The reply prefix is also the node's name in its claims, so
// m_replyPrefix has to be declared before m_claims.
NatsNodes::NatsNodes(const ClusterConfig &cluster, Router &router, DeviceDirectory &directory, DeviceStore &store, RelayMetrics &metrics,
                     std::size_t maxMessageBytes, std::chrono::milliseconds answerWithin)
    : m_cluster(cluster)
    , m_router(router)
    , m_directory(directory)
    , m_store(store)
    , m_metrics(metrics)
    , m_maxMessageBytes(maxMessageBytes)
    , m_answerWithin(answerWithin)
    , m_replyPrefix(newReplyPrefix(cluster.node))
    , m_claims(directory, m_replyPrefix)
{
}

NatsNodes::~NatsNodes()
{
    // First of all, so the router hands over nothing more while the parts below go.
    m_router.setOtherNodes(nullptr);
    if (!m_nats) {
        return;
    }
    if (m_flusher) {
        // The flusher's thread uses the connection, so it is joined before the connection is
        // closed.
        m_flusher->stop();
    }
    m_claims.stop();
    endSubscription(m_replies);
    awaitDeliveryThread();
    natsConnection_Close(m_nats->get());
    // Reset here and not left to the members' destruction: its callbacks use m_claims and
    // m_metrics, which are still alive now.
    m_nats.reset();
}

// nats.c's delivery thread frees what a closed subscription leaves through its collector
// thread, and the collector ends with the library: what comes to it later is lost. One more
// subscription, closed after all the others, is seen through that thread before the library
// goes (it has one delivery thread, in order).
void NatsNodes::awaitDeliveryThread()
{
    // A member and not a local: the wait below may give up after 2 seconds, and a later callback
    // must still find it.
    Passed &passed = m_deliveryPassed;
    natsSubscription *last = nullptr;
    const auto ignore = [](natsConnection *, natsSubscription *, natsMsg *message, void *) { natsMsg_Destroy(message); };
    if (natsConnection_Subscribe(&last, m_nats->get(), (m_replyPrefix + "stop").c_str(), ignore, nullptr) != NATS_OK) {
        return;
    }
    const auto onComplete = [](void *closure) {
        auto &state = *static_cast<Passed *>(closure);
        const std::lock_guard lock(state.mutex);
        state.done = true;
        state.wake.notify_one();
    };
    // The callback is set before unsubscribing, or the completion could pass unnoticed.
    if (natsSubscription_SetOnCompleteCB(last, onComplete, &passed) == NATS_OK && natsSubscription_Unsubscribe(last) == NATS_OK) {
        std::unique_lock lock(passed.mutex);
        // The predicate also covers a completion that came before the wait began.
        passed.wake.wait_for(lock, std::chrono::seconds(2), [&] { return passed.done; });
    }
    natsSubscription_Destroy(last);
}

void NatsNodes::start()
{
    // One Shard per executor in the router's order, so one index fits both lists. They are all
    // made before the first subscription, because the NATS thread reads m_shards without a lock.
    for (const auto &executor : m_router.shards()) {
        auto shard = std::make_unique<Shard>();
        shard->timer = std::make_unique<boost::asio::steady_timer>(executor);
        m_shards.push_back(std::move(shard));
    }
    std::string urls;
    for (const auto &url : m_cluster.natsUrls) {
        urls += (urls.empty() ? "" : ", ") + url;
    }
    m_nats = std::make_unique<NatsConnection>(m_cluster, NatsConnection::Events{
                                                             [urls] { logLine("connected to NATS (" + urls + ")"); },
                                                             [] { logLine(LogLevel::error, "lost NATS: messages to other nodes are refused until it is back"); },
                                                             [this] {
                                                                 ++m_metrics.natsReconnects;
                                                                 logLine("reconnected to NATS");
                                                                 // The router learns of this object only at the end
                                                                 // of start(), so a reconnect before that finds no
                                                                 // holds to claim.
                                                                 m_claims.claimAgain();
                                                             },
                                                         });
    if (m_nats->isConnected()) {
        logLine("connected to NATS (" + urls + ")");
    } else {
        logLine(LogLevel::error, "no NATS server answers yet (" + urls + "); trying on");
    }
    m_flusher = std::make_unique<NatsFlusher>(*m_nats);
    // The `>` matches whatever follows the prefix: one subscription takes the single answers and
    // the batches for all shards.
    checkStatus(natsConnection_Subscribe(&m_replies, m_nats->get(), (m_replyPrefix + '>').c_str(), &NatsNodes::onReply, this),
                "cannot subscribe to the node's replies");
    // What waits here is bounded by the shards' own limits; nats.c must never drop it.
    natsSubscription_SetPendingLimits(m_replies, -1, -1);
    checkStatus(m_claims.start(m_nats->get(), *m_flusher, &NatsNodes::onDeviceMessage, this), "cannot subscribe to the devices' claims");
    // Last, since the router may call hold() or forward() from here on, and both need the flusher
    // and the claims in place.
    m_router.setOtherNodes(this);
}

void NatsNodes::hold(std::string_view uid)
{
    m_claims.hold(uid);
}

void NatsNodes::release(std::string_view uid)
{
    m_claims.release(uid);
}

void NatsNodes::whenReachable(std::size_t shard, std::function<void()> then)
{
    // Asked after hold(), this runs `then` on the shard once the flush covering the new
    // subscription is over, whether or not it succeeded.
    m_flusher->whenConfirmed(m_router.shards()[shard], std::move(then));
}

// Must run on the shard's own thread: the subject, reply and data strings are reused from call to
// call, and the pending list has no lock.
Handoff NatsNodes::forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view quotedId,
                           std::string_view payload)
{
    if (!isIssuedUid(receiverUid)) {
        return Handoff::nowhere;
    }
    Shard &shard = *m_shards[fromShard];
    // Refused at once rather than queued. With 65535 requests waiting one more is let in; with
    // 65536 it is not.
    if (!m_nats->isConnected() || shard.pending.waiting() >= maxPendingPerShard) {
        return Handoff::unreachable;
    }
    writeDeviceSubject(shard.subject, receiverUid);
    // The number sent here has to be the one add() gives the entry below, so no other add() may
    // come between.
    writeReplySubject(shard.replyTo, m_replyPrefix, fromShard, shard.pending.nextNumber());
    writeNodeRequest(shard.data, senderUid, quotedId, payload);
    if (!m_flusher->publishRequest(shard.subject.c_str(), shard.replyTo.c_str(), shard.data)) {
        return Handoff::unreachable;
    }
    ++m_metrics.messagesToNodes;
    // Entered only after a successful publish, so a refused message leaves nothing behind. The
    // answer cannot overtake this, as it is read in a later turn of this same shard.
    shard.pending.add(Clock::now() + m_answerWithin, receiverUid, senderUid, quotedId);
    watchDeadlines(fromShard);
    return Handoff::handed;
}

// Gathered for the end of this turn, as the router gathers its batches for other shards:
// under load one message carries many answers, and the asking node wakes once for them.
void NatsNodes::answerNode(std::size_t shard, std::string_view replyTo, Outcome outcome)
{
    const auto subject = splitReplySubject(replyTo);
    if (!subject) {
        // Not a node's: it waits on that subject alone.
        publishAnswer(std::string(replyTo).c_str(), outcome);
        return;
    }
    Shard &state = *m_shards[shard];
    // Three answers for one asking shard and one for another, all in the same turn, make two
    // messages and a single post.
    appendBatchAnswer(state.answers[std::string(subject->shardBase)], subject->request, outcome);
    if (!std::exchange(state.answersPosted, true)) {
        boost::asio::post(m_router.shards()[shard], [this, shard] { sendAnswers(shard); });
    }
}

void NatsNodes::sendAnswers(std::size_t shard)
{
    Shard &state = *m_shards[shard];
    state.answersPosted = false;
    for (auto &[shardBase, batch] : state.answers) {
        // Not repeated if it gets lost: the asking node's deadline then reports the message as
        // uncertain.
        m_flusher->publish(batchSubject(shardBase).c_str(), batch);
    }
    state.answers.clear();
}

void NatsNodes::publishAnswer(const char *replyTo, Outcome outcome)
{
    const char code = outcomeCode(outcome);
    // A single byte from the stack, without a terminator; nats.c copies it before publish()
    // returns.
    m_flusher->publish(replyTo, std::string_view(&code, 1));
}

// The sender moved to another node since its message left: the answer follows it there.
void NatsNodes::answerSender(std::string_view senderUid, std::string_view quotedId, Outcome outcome)
{
    if (!isIssuedUid(senderUid)) {
        return;
    }
    std::string subject;
    writeDeviceSubject(subject, senderUid);
    // Sent without a reply subject, so nothing comes back, and if no node holds the sender the
    // answer is gone.
    m_flusher->publish(subject.c_str(), encodeSenderAnswer(quotedId, outcome));
}

void NatsNodes::onDeviceMessage(natsConnection *, natsSubscription *, natsMsg *message, void *self)
{
    auto &nodes = *static_cast<NatsNodes *>(self);
    // On the NATS thread this only finds the shard. toShard() takes the message over and frees it;
    // the path below frees it itself.
    if (const auto home = nodes.m_directory.locate(uidOfDeviceSubject(natsMsg_GetSubject(message)))) {
        nodes.toShard(home->shard, message);
        return;
    }
    // Left this node since its subject was heard: certainly not written here.
    const char *replyTo = natsMsg_GetReply(message);
    // Answered here at once, or the asking node would wait until its deadline. An answer meant for
    // a sender has no reply subject and is just dropped.
    if (replyTo != nullptr && *replyTo != '\0') {
        nodes.publishAnswer(replyTo, Outcome::offline);
    }
    natsMsg_Destroy(message);
}

void NatsNodes::onReply(natsConnection *, natsSubscription *, natsMsg *message, void *self)
{
    auto &nodes = *static_cast<NatsNodes *>(self);
    const auto shard = readReplyPath(std::string_view(natsMsg_GetSubject(message)).substr(nodes.m_replyPrefix.size())).shard;
    // The shard number is read from a subject, so it is checked before it is used as an index.
    if (shard && *shard < nodes.m_shards.size()) {
        nodes.toShard(*shard, message);
    } else {
        natsMsg_Destroy(message);
    }
}

void NatsNodes::toShard(std::size_t shard, natsMsg *message)
{
    const char *replyTo = natsMsg_GetReply(message);
    // Everything is copied before the message is destroyed, as the subject, reply and data point
    // into it.
    NatsMessage copy{natsMsg_GetSubject(message), replyTo == nullptr ? "" : replyTo, std::string(natsMessageData(message)),
                     natsMsg_IsNoResponders(message)};
    natsMsg_Destroy(message);
    Shard &state = *m_shards[shard];
    {
        const std::lock_guard lock(state.mutex);
        state.inbox.push_back(std::move(copy));
        // Ten messages arriving before the shard gets its turn cost one post: the first sets the
        // flag, the other nine only join the inbox.
        if (std::exchange(state.posted, true)) {
            return;
        }
    }
    boost::asio::post(m_router.shards()[shard], [this, shard] { readInbox(shard); });
}

void NatsNodes::readInbox(std::size_t shard)
{
    std::vector<NatsMessage> messages;
    {
        Shard &state = *m_shards[shard];
        const std::lock_guard lock(state.mutex);
        // Swapped out and the flag cleared under one lock: a message added later finds the flag
        // down and posts a new turn, so none is left lying. The handling then runs without
        // blocking the NATS thread.
        messages.swap(state.inbox);
        state.posted = false;
    }
    for (const NatsMessage &message : messages) {
        if (!isDeviceSubject(message.subject)) {
            // A subject that is not a device's is one of this node's reply subjects. Requests and
            // sender answers share the device subjects, so those two are told apart by their data.
            takeAnswers(shard, message);
        } else if (isSenderAnswer(message.data)) {
            takeSenderAnswer(shard, uidOfDeviceSubject(message.subject), message);
        } else {
            takeRequest(shard, uidOfDeviceSubject(message.subject), message);
        }
    }
}

void NatsNodes::takeRequest(std::size_t shard, std::string_view receiverUid, const NatsMessage &message)
{
    // Without a reply subject there is nobody to tell the outcome.
    if (message.replyTo.empty()) {
        return;
    }
    ++m_metrics.messagesFromNodes;
    // A request that cannot be read, or that the router does not hand on, is answered as offline
    // right away. One handed on takes its reply subject along, for the outcome to go back to.
    const auto request = readNodeRequest(message.data, m_maxMessageBytes);
    if (!request
        || m_router.forward(shard, receiverUid, request->senderUid, request->quotedId, request->payload, message.replyTo) != Handoff::handed) {
        answerNode(shard, message.replyTo, Outcome::offline);
    }
}

// Only to the sender's connection on this shard: an answer is never sent on again.
void NatsNodes::takeSenderAnswer(std::size_t shard, std::string_view senderUid, const NatsMessage &message)
{
    const auto answer = readSenderAnswer(message.data);
    const auto home = m_directory.locate(senderUid);
    // Looked up again because the sender may have moved since the NATS thread chose this shard; if
    // it did, the answer is dropped.
    if (answer && home && home->shard == shard) {
        home->line->answer(answer->quotedId, answer->outcome);
    }
}

// What comes on this node's reply subjects: answers to one request, or to several.
void NatsNodes::takeAnswers(std::size_t shard, const NatsMessage &message)
{
    const ReplyPath path = readReplyPath(std::string_view(message.subject).substr(m_replyPrefix.size()));
    if (path.batch) {
        std::string_view batch = message.data;
        // Each call takes one answer off the batch, and the loop ends when it yields none.
        while (const auto answer = takeBatchAnswer(batch)) {
            answerPending(shard, answer->request, answer->outcome);
        }
    } else if (path.request && message.noResponders) {
        // Told apart before any outcome is read, since the server's no-responders message carries
        // none.
        answerNobodyHolds(shard, *path.request);
    } else if (path.request) {
        answerPending(shard, *path.request, readAnswer(message.data));
    }
}

void NatsNodes::answerPending(std::size_t shard, std::uint64_t request, Outcome outcome)
{
    // Taking removes the entry, so a second answer, or one after the deadline, finds nothing and
    // the sender is answered once.
    if (const auto waited = m_shards[shard]->pending.take(request)) {
        m_router.answer(shard, waited->senderUid, waited->quotedId, outcome);
    }
}

// No node holds the receiver: offline, or no such device at all.
void NatsNodes::answerNobodyHolds(std::size_t shard, std::uint64_t request)
{
    // Taken before the registry is asked, so the deadline cannot answer the same request while the
    // lookup runs.
    auto waited = m_shards[shard]->pending.take(request);
    if (!waited) {
        return;
    }
    // Copied out because the same call below moves `waited` into the handler.
    const std::string receiverUid = waited->receiverUid;
    m_store.contains(receiverUid, m_router.shards()[shard], [this, shard, waited = std::move(*waited)](std::exception_ptr failure, bool known) {
        // A failed lookup still ends as offline; only one that succeeds and finds no such device
        // gives unknownReceiver.
        if (failure) {
            ++m_metrics.registryErrors;
        }
        // Nobody holds it, whatever the registry says.
        m_router.answer(shard, waited.senderUid, waited.quotedId, failure || known ? Outcome::offline : Outcome::unknownReceiver);
    });
}

void NatsNodes::watchDeadlines(std::size_t shard)
{
    Shard &state = *m_shards[shard];
    const auto deadline = state.pending.nextDeadline();
    // One timer serves the shard. All requests wait equally long, so a timer already set is due no
    // later than a newer request. If that wait is 5000 ms, requests made at 0 and 300 fire it at
    // 5000, and it is then set for 5300.
    if (state.timerSet || !deadline) {
        return;
    }
    state.timerSet = true;
    state.timer->expires_at(*deadline);
    state.timer->async_wait([this, shard](const boost::system::error_code &error) {
        Shard &state = *m_shards[shard];
        state.timerSet = false;
        if (error) {
            return;
        }
        const auto now = Clock::now();
        // An answer does not cancel the timer, so it may find nothing overdue and simply be set
        // for the next deadline.
        while (const auto overdue = state.pending.takeOverdue(now)) {
            // Uncertain and not offline: the other node may have delivered the message before it
            // fell silent.
            m_router.answer(shard, overdue->senderUid, overdue->quotedId, Outcome::uncertain);
        }
        // With nothing pending this sets no timer, and the next forward() does.
        watchDeadlines(shard);
    });
}

} // namespace zantrel::relayserver

#include "cluster/nats_nodes.h"

#include "core/relay/json.h"
#include "core/relay/traffic_messages.h"
#include "frames/device_uid.h"
#include "frames/raw_json.h"
#include "operator/relay_log.h"
#include "routing/packed_fields.h"
#include "transport/websocket_frames.h"

#include <boost/asio/post.hpp>

#include <openssl/rand.h>

#include <charconv>
#include <cstring>

namespace zantrel::relayserver {

namespace {

constexpr std::string_view devicePrefix = "zantrel.device.";
constexpr std::string_view replyRoot = "zantrel.reply.";
constexpr char claimsSubject[] = "zantrel.claims";
// After a node's reply subject for one shard: the answers to several of its requests.
constexpr std::string_view batchTail = "batch";
// Every node's connections to a device in one group: each message reaches one of them.
constexpr char holders[] = "holders";
// Messages one shard may have waiting for other nodes' answers; more is refused as if the
// nodes could not be reached, rather than held.
constexpr std::size_t maxPendingPerShard = 65536;

std::string replyPrefix(const std::string &node)
{
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) {
        throw NatsError("no randomness for the node's reply subject");
    }
    std::string prefix = std::string(replyRoot) + node + '-';
    for (const unsigned char byte : random) {
        constexpr char digits[] = "0123456789abcdef";
        prefix += digits[byte >> 4];
        prefix += digits[byte & 15];
    }
    return prefix + '.';
}

std::string_view dataOf(natsMsg *message)
{
    const char *data = natsMsg_GetData(message);
    return data == nullptr ? std::string_view{} : std::string_view(data, static_cast<std::size_t>(natsMsg_GetDataLength(message)));
}

// Goes into a device's frame as it is, so only whole JSON of that kind: a publisher on NATS
// that is not one of our nodes must not add fields of its own (a "from", say). An object in
// one pass as the sending node's own reader took it, the full parser only for what that
// cannot vouch for.
bool isJson(std::string_view text, char opening)
{
    if (text.empty() || text.front() != opening) {
        return false;
    }
    return (opening == '{' && scanJsonObject(text, {})) || relay::Json::accept(text);
}

template<typename Number>
std::optional<Number> readNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// This node no longer holds the device: the server stops sending its messages here.
void endSubscription(natsSubscription *subscription)
{
    if (subscription != nullptr) {
        natsSubscription_Unsubscribe(subscription);
        natsSubscription_Destroy(subscription);
    }
}

std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void checkStatus(natsStatus status, const char *what)
{
    if (status != NATS_OK) {
        throw NatsError(std::string(what) + ": " + natsStatus_GetText(status));
    }
}

} // namespace

NatsNodes::NatsNodes(const ClusterConfig &cluster, Router &router, DeviceDirectory &directory, DeviceStore &store, RelayMetrics &metrics,
                     std::size_t maxMessageBytes, std::chrono::milliseconds answerWithin)
    : m_cluster(cluster)
    , m_router(router)
    , m_directory(directory)
    , m_store(store)
    , m_metrics(metrics)
    , m_maxMessageBytes(maxMessageBytes)
    , m_answerWithin(answerWithin)
    , m_replyPrefix(replyPrefix(cluster.node))
{
}

NatsNodes::~NatsNodes()
{
    m_router.setOtherNodes(nullptr);
    if (!m_nats) {
        return;
    }
    {
        const std::lock_guard lock(m_flushMutex);
        m_stopping = true;
    }
    m_flushWake.notify_one();
    m_flusher.join();
    endSubscription(m_claims);
    endSubscription(m_replies);
    {
        const std::lock_guard lock(m_heldMutex); // a claim's callback may be running
        for (auto &[uid, held] : m_held) {
            endSubscription(held.subscription);
        }
        m_held.clear();
    }
    awaitDeliveryThread();
    natsConnection_Close(m_nats->get());
    m_nats.reset();
}

// nats.c's delivery thread frees what a closed subscription leaves through its collector
// thread, and the collector ends with the library: what comes to it later is lost. One more
// subscription, closed after all the others, is seen through that thread before the library
// goes (it has one delivery thread, in order).
void NatsNodes::awaitDeliveryThread()
{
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
    if (natsSubscription_SetOnCompleteCB(last, onComplete, &passed) == NATS_OK && natsSubscription_Unsubscribe(last) == NATS_OK) {
        std::unique_lock lock(passed.mutex);
        passed.wake.wait_for(lock, std::chrono::seconds(2), [&] { return passed.done; });
    }
    natsSubscription_Destroy(last);
}

void NatsNodes::start()
{
    for (const auto &executor : m_router.shards()) {
        auto shard = std::make_unique<Shard>();
        shard->timer = std::make_unique<boost::asio::steady_timer>(executor);
        m_shards.push_back(std::move(shard));
    }
    const std::string urls = [this] {
        std::string text;
        for (const auto &url : m_cluster.natsUrls) {
            text += (text.empty() ? "" : ", ") + url;
        }
        return text;
    }();
    m_nats = std::make_unique<NatsConnection>(m_cluster, NatsConnection::Events{
                                                             [urls] { logLine("connected to NATS (" + urls + ")"); },
                                                             [] { logLine(LogLevel::error, "lost NATS: messages to other nodes are refused until it is back"); },
                                                             [this] {
                                                                 ++m_metrics.natsReconnects;
                                                                 logLine("reconnected to NATS");
                                                                 claimAgain();
                                                             },
                                                         });
    if (m_nats->isConnected()) {
        logLine("connected to NATS (" + urls + ")");
    } else {
        logLine(LogLevel::error, "no NATS server answers yet (" + urls + "); trying on");
    }
    checkStatus(natsConnection_Subscribe(&m_replies, m_nats->get(), (m_replyPrefix + '>').c_str(), &NatsNodes::onReply, this),
                "cannot subscribe to the node's replies");
    checkStatus(natsConnection_Subscribe(&m_claims, m_nats->get(), claimsSubject, &NatsNodes::onClaim, this),
                "cannot subscribe to the devices' claims");
    // What waits here is bounded by the shards' own limits; nats.c must never drop it.
    natsSubscription_SetPendingLimits(m_replies, -1, -1);
    natsSubscription_SetPendingLimits(m_claims, -1, -1);
    m_flusher = std::thread([this] { flushUntilStopped(); });
    m_router.setOtherNodes(this);
}

void NatsNodes::hold(std::string_view uid)
{
    if (!isIssuedUid(uid)) {
        return;
    }
    const std::int64_t since = nowNanoseconds();
    {
        const std::lock_guard lock(m_heldMutex);
        Held &held = m_held[std::string(uid)];
        held.since = since;
        if (held.subscription == nullptr) {
            const std::string subject = std::string(devicePrefix).append(uid);
            if (natsConnection_QueueSubscribe(&held.subscription, m_nats->get(), subject.c_str(), holders, &NatsNodes::onDeviceMessage, this)
                == NATS_OK) {
                natsSubscription_SetPendingLimits(held.subscription, -1, -1);
            } else {
                held.subscription = nullptr;
                logLine(LogLevel::error, "cannot subscribe to " + subject + ": " + nats_GetLastError(nullptr));
            }
        }
    }
    claim(uid, since);
}

void NatsNodes::claim(std::string_view uid, std::int64_t since)
{
    std::string data;
    packed::append(data, uid);
    packed::append(data, m_replyPrefix);
    packed::append(data, std::to_string(since));
    publish(claimsSubject, data);
}

// Claims made while NATS was away reached nobody, and others' missed this node: each node
// says again what it holds since when, and the older connection of a device goes.
void NatsNodes::claimAgain()
{
    const std::lock_guard lock(m_heldMutex);
    for (const auto &[uid, held] : m_held) {
        claim(uid, held.since);
    }
}

void NatsNodes::whenReachable(std::size_t shard, std::function<void()> then)
{
    {
        const std::lock_guard lock(m_flushMutex);
        m_toConfirm.emplace_back(shard, std::move(then));
    }
    m_flushWake.notify_one();
}

void NatsNodes::publish(const char *subject, std::string_view data)
{
    natsConnection_Publish(m_nats->get(), subject, data.data(), static_cast<int>(data.size()));
    flushSoon();
}

// Under load the flag is set already, and a publish costs no wake-up.
void NatsNodes::flushSoon()
{
    if (m_flushWanted.load(std::memory_order_acquire)) {
        return;
    }
    {
        const std::lock_guard lock(m_flushMutex);
        m_flushWanted.store(true, std::memory_order_release);
    }
    m_flushWake.notify_one();
}

void NatsNodes::flushUntilStopped()
{
    std::unique_lock lock(m_flushMutex);
    while (true) {
        m_flushWake.wait(lock, [this] { return m_stopping || m_flushWanted.load(std::memory_order_acquire) || !m_toConfirm.empty(); });
        if (m_stopping) {
            return;
        }
        auto confirmed = std::exchange(m_toConfirm, {});
        m_flushWanted.store(false, std::memory_order_release);
        lock.unlock();
        if (m_nats->isConnected()) {
            natsConnection_FlushTimeout(m_nats->get(), 2000);
        }
        for (auto &[shard, then] : confirmed) {
            boost::asio::post(m_router.shards()[shard], std::move(then));
        }
        lock.lock();
    }
}

// Under the same lock as hold(), and only when no connection here took the device meanwhile.
void NatsNodes::release(std::string_view uid)
{
    const std::lock_guard lock(m_heldMutex);
    if (m_directory.locate(uid)) {
        return;
    }
    const auto it = m_held.find(std::string(uid));
    if (it == m_held.end()) {
        return;
    }
    endSubscription(it->second.subscription);
    m_held.erase(it);
}

Handoff NatsNodes::forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid,
                                       std::string_view quotedId, std::string_view payload)
{
    if (!isIssuedUid(receiverUid)) {
        return Handoff::nowhere;
    }
    Shard &shard = *m_shards[fromShard];
    if (!m_nats->isConnected() || shard.pending.size() >= maxPendingPerShard) {
        return Handoff::unreachable;
    }
    const std::uint64_t request = ++shard.nextRequest;
    shard.subject.assign(devicePrefix).append(receiverUid);
    shard.replyTo.assign(m_replyPrefix).append(std::to_string(fromShard)).append(1, '.').append(std::to_string(request));
    shard.data.assign(1, static_cast<char>(packed::Kind::message));
    packed::append(shard.data, senderUid);
    packed::append(shard.data, quotedId);
    packed::append(shard.data, payload);
    if (natsConnection_PublishRequest(m_nats->get(), shard.subject.c_str(), shard.replyTo.c_str(), shard.data.data(),
                                      static_cast<int>(shard.data.size()))
        != NATS_OK) {
        return Handoff::unreachable;
    }
    flushSoon();
    ++m_metrics.messagesToNodes;
    shard.pending.emplace(request, Pending{std::string(receiverUid), std::string(senderUid), std::string(quotedId)});
    shard.deadlines.emplace_back(Clock::now() + m_answerWithin, request);
    watchDeadlines(fromShard);
    return Handoff::handed;
}

// Gathered for the end of this turn, as the router gathers letters to other shards: under
// load one message carries many answers, and the asking node wakes once for them.
void NatsNodes::answerNode(std::size_t shard, std::string_view replyTo, Outcome outcome)
{
    const auto last = replyTo.rfind('.');
    if (!replyTo.starts_with(replyRoot) || last == std::string_view::npos) {
        // Not a node's: it waits on that subject alone.
        publishReply(std::string(replyTo).c_str(), outcome);
        return;
    }
    Shard &state = *m_shards[shard];
    std::string &batch = state.replies[std::string(replyTo.substr(0, last + 1))];
    packed::append(batch, replyTo.substr(last + 1));
    const char code = outcomeCode(outcome);
    packed::append(batch, std::string_view(&code, 1));
    if (!std::exchange(state.repliesPosted, true)) {
        boost::asio::post(m_router.shards()[shard], [this, shard] { sendReplies(shard); });
    }
}

void NatsNodes::sendReplies(std::size_t shard)
{
    Shard &state = *m_shards[shard];
    state.repliesPosted = false;
    for (auto &[base, batch] : state.replies) {
        const std::string subject = std::string(base).append(batchTail);
        publish(subject.c_str(), batch);
    }
    state.replies.clear();
}

void NatsNodes::publishReply(const char *replyTo, Outcome outcome)
{
    const char code = outcomeCode(outcome);
    publish(replyTo, std::string_view(&code, 1));
}

// The sender moved to another node since its message left: the answer follows it there.
void NatsNodes::answerSender(std::string_view senderUid, std::string_view quotedId, Outcome outcome)
{
    if (!isIssuedUid(senderUid)) {
        return;
    }
    std::string data(1, static_cast<char>(packed::Kind::answer));
    packed::append(data, quotedId);
    const char code = outcomeCode(outcome);
    packed::append(data, std::string_view(&code, 1));
    const std::string subject = std::string(devicePrefix).append(senderUid);
    publish(subject.c_str(), data);
}

void NatsNodes::onDeviceMessage(natsConnection *, natsSubscription *, natsMsg *message, void *self)
{
    auto &nodes = *static_cast<NatsNodes *>(self);
    const std::string_view uid = std::string_view(natsMsg_GetSubject(message)).substr(devicePrefix.size());
    if (const auto home = nodes.m_directory.locate(uid)) {
        nodes.toShard(home->shard, message);
        return;
    }
    // Left this node since its subject was heard: certainly not written here.
    const char *replyTo = natsMsg_GetReply(message);
    if (replyTo != nullptr && *replyTo != '\0') {
        nodes.publishReply(replyTo, Outcome::offline);
    }
    natsMsg_Destroy(message);
}

void NatsNodes::onReply(natsConnection *, natsSubscription *, natsMsg *message, void *self)
{
    auto &nodes = *static_cast<NatsNodes *>(self);
    std::string_view rest = std::string_view(natsMsg_GetSubject(message)).substr(nodes.m_replyPrefix.size());
    const auto shard = readNumber<std::size_t>(rest.substr(0, rest.find('.')));
    if (shard && *shard < nodes.m_shards.size()) {
        nodes.toShard(*shard, message);
    } else {
        natsMsg_Destroy(message);
    }
}

// Another node took a device: the connection here goes, unless it came after that node's.
void NatsNodes::onClaim(natsConnection *, natsSubscription *, natsMsg *message, void *self)
{
    auto &nodes = *static_cast<NatsNodes *>(self);
    std::string_view rest = dataOf(message);
    const auto uid = packed::take(rest);
    const auto claimer = packed::take(rest);
    const auto since = claimer ? packed::take(rest) : std::nullopt;
    const auto sinceNs = since ? readNumber<std::int64_t>(*since) : std::nullopt;
    std::shared_ptr<DeviceLine> older;
    if (uid && isIssuedUid(*uid) && sinceNs && *claimer != nodes.m_replyPrefix) {
        const std::lock_guard lock(nodes.m_heldMutex);
        const auto it = nodes.m_held.find(std::string(*uid));
        if (it != nodes.m_held.end() && it->second.since <= *sinceNs) {
            endSubscription(it->second.subscription);
            nodes.m_held.erase(it);
            older = nodes.m_directory.take(*uid);
        } else if (it != nodes.m_held.end()) {
            // That node missed this one's claim (NATS was away from it): it hears it now.
            nodes.claim(*uid, it->second.since);
        }
    }
    natsMsg_Destroy(message);
    if (older) {
        older->close(websocket::closeCode::policyViolation, "replaced by a newer connection");
    }
}

void NatsNodes::toShard(std::size_t shard, natsMsg *message)
{
    const char *replyTo = natsMsg_GetReply(message);
    Letter letter{natsMsg_GetSubject(message), replyTo == nullptr ? "" : replyTo, std::string(dataOf(message)),
                  natsMsg_IsNoResponders(message)};
    natsMsg_Destroy(message);
    Shard &state = *m_shards[shard];
    {
        const std::lock_guard lock(state.mutex);
        state.inbox.push_back(std::move(letter));
        if (std::exchange(state.posted, true)) {
            return;
        }
    }
    boost::asio::post(m_router.shards()[shard], [this, shard] { readInbox(shard); });
}

void NatsNodes::readInbox(std::size_t shard)
{
    std::vector<Letter> letters;
    {
        Shard &state = *m_shards[shard];
        const std::lock_guard lock(state.mutex);
        letters.swap(state.inbox);
        state.posted = false;
    }
    for (const Letter &letter : letters) {
        const std::string_view subject = letter.subject;
        if (subject.starts_with(devicePrefix)) {
            const std::string_view uid = subject.substr(devicePrefix.size());
            if (letter.data.starts_with(static_cast<char>(packed::Kind::answer))) {
                takeAnswer(shard, uid, letter);
            } else {
                takeRequest(shard, uid, letter);
            }
        } else {
            takeReply(shard, letter);
        }
    }
}

void NatsNodes::takeRequest(std::size_t shard, std::string_view receiverUid, const Letter &letter)
{
    const std::string_view replyTo = letter.replyTo;
    if (replyTo.empty()) {
        return;
    }
    std::string_view rest = letter.data;
    const bool isMessage = rest.starts_with(static_cast<char>(packed::Kind::message));
    rest.remove_prefix(isMessage ? 1 : rest.size());
    const auto senderUid = packed::take(rest);
    const auto quotedId = packed::take(rest);
    const auto payload = packed::take(rest);
    ++m_metrics.messagesFromNodes;
    const bool usable = isMessage && payload && rest.empty() && isIssuedUid(*senderUid) && isJson(*quotedId, '"') && isJson(*payload, '{')
        && relay::messageSize(*quotedId, *senderUid, *payload) <= m_maxMessageBytes;
    if (!usable || m_router.forward(shard, receiverUid, *senderUid, *quotedId, *payload, replyTo) != Handoff::handed) {
        answerNode(shard, replyTo, Outcome::offline);
    }
}

// Only to the sender's connection on this shard: an answer is never sent on again.
void NatsNodes::takeAnswer(std::size_t shard, std::string_view senderUid, const Letter &letter)
{
    std::string_view rest = letter.data;
    rest.remove_prefix(1);
    const auto quotedId = packed::take(rest);
    const auto code = packed::take(rest);
    const auto delivery = code ? readOutcome(*code) : std::nullopt;
    const auto home = m_directory.locate(senderUid);
    if (quotedId && delivery && isJson(*quotedId, '"') && home && home->shard == shard) {
        home->line->answer(*quotedId, *delivery);
    }
}

void NatsNodes::takeReply(std::size_t shard, const Letter &letter)
{
    std::string_view rest = std::string_view(letter.subject).substr(m_replyPrefix.size());
    const std::string_view tail = rest.substr(rest.find('.') + 1);
    if (tail == batchTail) {
        std::string_view batch = letter.data;
        while (!batch.empty()) {
            const auto number = packed::take(batch);
            const auto code = number ? packed::take(batch) : std::nullopt;
            const auto request = code ? readNumber<std::uint64_t>(*number) : std::nullopt;
            if (!request) {
                return;
            }
            settle(shard, *request, readOutcome(*code).value_or(Outcome::uncertain));
        }
        return;
    }
    const auto request = readNumber<std::uint64_t>(tail);
    if (!request) {
        return;
    }
    if (letter.noResponders) {
        settleNobody(shard, *request);
        return;
    }
    // A reply that says nothing readable came from a node that took the message.
    settle(shard, *request, readOutcome(letter.data).value_or(Outcome::uncertain));
}

// Nothing when it was answered already (as uncertain, at its deadline).
std::optional<NatsNodes::Pending> NatsNodes::takePending(std::size_t shard, std::uint64_t request)
{
    auto &pending = m_shards[shard]->pending;
    const auto it = pending.find(request);
    if (it == pending.end()) {
        return std::nullopt;
    }
    Pending waited = std::move(it->second);
    pending.erase(it);
    return waited;
}

void NatsNodes::settle(std::size_t shard, std::uint64_t request, Outcome outcome)
{
    if (const auto waited = takePending(shard, request)) {
        m_router.answer(shard, waited->senderUid, waited->quotedId, outcome);
    }
}

// No node holds the receiver: offline, or no such device at all.
void NatsNodes::settleNobody(std::size_t shard, std::uint64_t request)
{
    auto waited = takePending(shard, request);
    if (!waited) {
        return;
    }
    const std::string receiverUid = waited->receiverUid;
    m_store.contains(receiverUid, m_router.shards()[shard], [this, shard, waited = std::move(*waited)](std::exception_ptr failure, bool known) {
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
    if (state.timerSet || state.deadlines.empty()) {
        return;
    }
    state.timerSet = true;
    state.timer->expires_at(state.deadlines.front().first);
    state.timer->async_wait([this, shard](const boost::system::error_code &error) {
        Shard &state = *m_shards[shard];
        state.timerSet = false;
        if (error) {
            return;
        }
        const auto now = Clock::now();
        while (!state.deadlines.empty() && state.deadlines.front().first <= now) {
            const std::uint64_t request = state.deadlines.front().second;
            state.deadlines.pop_front();
            settle(shard, request, Outcome::uncertain);
        }
        watchDeadlines(shard);
    });
}

} // namespace zantrel::relayserver

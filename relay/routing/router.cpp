/*
 * Looks a uid up in the directory and calls its line directly when that line is on the calling
 * shard; otherwise packs a record into the calling shard's outbox. The first record queued
 * schedules one flush, which posts each filled batch to its shard, where records are unpacked and
 * the lookup is repeated. Answers return the same way unless a reply address sends them to another
 * node. setShards must run first, since outboxes are indexed by shard number and used without a
 * lock on their own shard's thread.
 */
#include "routing/router.h"

#include <boost/asio/post.hpp>

namespace zantrel::relayserver {

void Router::setShards(std::vector<boost::asio::any_io_executor> shards)
{
    m_shards = std::move(shards);
    // One outbox per sending shard, each with one batch per destination: 4 shards make 16 batches.
    // A shard's batch to itself stays empty, as local lines are called directly.
    m_outboxes.assign(m_shards.size(), Outbox{});
    for (auto &outbox : m_outboxes) {
        outbox.batches.resize(m_shards.size());
    }
}

std::shared_ptr<DeviceLine> Router::arrive(std::size_t shard, const std::string &uid, const std::shared_ptr<DeviceLine> &line)
{
    auto previous = m_directory.attach(uid, shard, line);
    if (m_nodes != nullptr) {
        m_nodes->hold(uid);
    }
    return previous;
}

void Router::leave(const std::string &uid, const DeviceLine *line)
{
    // The other nodes are told only when detach reports true, so a call that detaches nothing
    // doesn't release the uid there.
    if (m_directory.detach(uid, line) && m_nodes != nullptr) {
        m_nodes->release(uid);
    }
}

void Router::afterArrival(std::size_t shard, std::function<void()> then)
{
    if (m_nodes != nullptr) {
        m_nodes->whenReachable(shard, std::move(then));
    } else {
        then();
    }
}

Handoff Router::forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view id,
                        std::string_view payload, std::string_view replyTo)
{
    const auto home = m_directory.locate(receiverUid);
    if (!home) {
        // A reply address means another node already passed the message here; passing it on again
        // could send it round between nodes.
        if (m_nodes == nullptr || !replyTo.empty()) {
            return Handoff::nowhere;
        }
        return m_nodes->forward(fromShard, receiverUid, senderUid, id, payload);
    }
    if (home->shard == fromShard) {
        return home->line->relayMessage(senderUid, id, payload, replyTo) ? Handoff::handed : Handoff::nowhere;
    }
    // Handed means only queued here: if the line is gone when the batch is read, the sender still
    // hears offline through answer().
    post(fromShard, home->shard, packed::Kind::message, {receiverUid, senderUid, id, payload, replyTo});
    return Handoff::handed;
}

void Router::answer(std::size_t fromShard, std::string_view senderUid, std::string_view id, Outcome outcome, std::string_view replyTo)
{
    if (!replyTo.empty()) {
        // The other nodes are gone only while this relay stops.
        if (m_nodes != nullptr) {
            m_nodes->answerNode(fromShard, replyTo, outcome);
        }
        return;
    }
    const auto home = m_directory.locate(senderUid);
    if (!home) {
        if (m_nodes != nullptr) {
            m_nodes->answerSender(senderUid, id, outcome);
        }
        return;
    }
    if (home->shard == fromShard) {
        home->line->answer(id, outcome);
        return;
    }
    const char code = outcomeCode(outcome);
    // The view of the local code byte is enough, because post copies the fields before returning.
    // With a 2-byte uid and a 3-byte id the record takes 1 + 6 + 7 + 5 = 19 bytes.
    post(fromShard, home->shard, packed::Kind::answer, {senderUid, id, std::string_view(&code, 1)});
}

void Router::post(std::size_t fromShard, std::size_t toShard, packed::Kind kind, std::initializer_list<std::string_view> fields)
{
    Outbox &outbox = m_outboxes[fromShard];
    std::string &batch = outbox.batches[toShard];
    batch.push_back(static_cast<char>(kind));
    for (const auto field : fields) {
        packed::append(batch, field);
    }
    if (!std::exchange(outbox.posted, true)) {
        // After everything else this turn has queued.
        boost::asio::post(m_shards[fromShard], [this, fromShard] { sendBatches(fromShard); });
    }
}

void Router::sendBatches(std::size_t fromShard)
{
    Outbox &outbox = m_outboxes[fromShard];
    outbox.posted = false;
    for (std::size_t shard = 0; shard < outbox.batches.size(); ++shard) {
        if (!outbox.batches[shard].empty()) {
            // The exchange leaves an empty batch for the next turn, and the handler owns the bytes
            // that readBatch's views point into.
            boost::asio::post(m_shards[shard], [this, shard, batch = std::exchange(outbox.batches[shard], {})] { readBatch(shard, batch); });
        }
    }
}

// Batches come only from this relay's own shards.
void Router::readBatch(std::size_t shard, const std::string &batch)
{
    std::string_view rest = batch;
    while (!rest.empty()) {
        const auto kind = static_cast<packed::Kind>(rest.front());
        rest.remove_prefix(1);
        if (kind == packed::Kind::message) {
            // Fields must be taken in the order forward() listed them, since a record carries no
            // names.
            const auto receiverUid = *packed::take(rest);
            const auto senderUid = *packed::take(rest);
            const auto id = *packed::take(rest);
            const auto payload = *packed::take(rest);
            const auto replyTo = *packed::take(rest);
            // Gone since it was looked up: the sender hears it as it would have then.
            const auto home = m_directory.locate(receiverUid);
            if (!home || home->shard != shard || !home->line->relayMessage(senderUid, id, payload, replyTo)) {
                answer(shard, senderUid, id, Outcome::offline, replyTo);
            }
        } else {
            const auto senderUid = *packed::take(rest);
            const auto id = *packed::take(rest);
            const auto outcome = *readOutcome(*packed::take(rest));
            // Looks the sender up again, so an answer follows a device that has since moved to
            // another shard.
            answer(shard, senderUid, id, outcome);
        }
    }
}

} // namespace zantrel::relayserver

#include "routing/router.h"

#include "routing/letters.h"

#include <boost/asio/post.hpp>

namespace zantrel::relayserver {

void Router::setShards(std::vector<boost::asio::any_io_executor> shards)
{
    m_shards = std::move(shards);
    m_outboxes.assign(m_shards.size(), Outbox{});
    for (auto &outbox : m_outboxes) {
        outbox.letters.resize(m_shards.size());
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

Router::Route Router::forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view id,
                              std::string_view payload, std::string_view replyTo)
{
    const auto home = m_directory.locate(receiverUid);
    if (!home) {
        if (m_nodes == nullptr || !replyTo.empty()) {
            return Route::notHere;
        }
        switch (m_nodes->forward(fromShard, receiverUid, senderUid, id, payload)) {
        case OtherNodes::Handoff::sent:
            return Route::handed;
        case OtherNodes::Handoff::nowhere:
            return Route::notHere;
        case OtherNodes::Handoff::unreachable:
            return Route::nodesUnreachable;
        }
    }
    if (home->shard == fromShard) {
        return home->line->relayMessage(senderUid, id, payload, replyTo) ? Route::handed : Route::notHere;
    }
    post(fromShard, home->shard, Kind::forward, {receiverUid, senderUid, id, payload, replyTo});
    return Route::handed;
}

void Router::acknowledge(std::size_t fromShard, std::string_view senderUid, std::string_view id, Delivery delivery,
                         std::string_view replyTo)
{
    if (!replyTo.empty()) {
        // The other nodes are gone only while this relay stops.
        if (m_nodes != nullptr) {
            m_nodes->reply(fromShard, replyTo, delivery);
        }
        return;
    }
    const auto home = m_directory.locate(senderUid);
    if (!home) {
        if (m_nodes != nullptr) {
            m_nodes->answer(senderUid, id, delivery);
        }
        return;
    }
    if (home->shard == fromShard) {
        home->line->answerDelivery(id, delivery);
        return;
    }
    const char code = static_cast<char>(delivery);
    post(fromShard, home->shard, Kind::answer, {senderUid, id, std::string_view(&code, 1)});
}

void Router::post(std::size_t fromShard, std::size_t toShard, Kind kind, std::initializer_list<std::string_view> fields)
{
    Outbox &outbox = m_outboxes[fromShard];
    std::string &mail = outbox.letters[toShard];
    mail.push_back(static_cast<char>(kind));
    for (const auto field : fields) {
        letters::append(mail, field);
    }
    if (!std::exchange(outbox.posted, true)) {
        // After everything else this turn has queued.
        boost::asio::post(m_shards[fromShard], [this, fromShard] { sendMail(fromShard); });
    }
}

void Router::sendMail(std::size_t fromShard)
{
    Outbox &outbox = m_outboxes[fromShard];
    outbox.posted = false;
    for (std::size_t shard = 0; shard < outbox.letters.size(); ++shard) {
        if (!outbox.letters[shard].empty()) {
            boost::asio::post(m_shards[shard], [this, shard, mail = std::exchange(outbox.letters[shard], {})] { readMail(shard, mail); });
        }
    }
}

// Letters come only from this relay's own shards.
void Router::readMail(std::size_t shard, const std::string &mail)
{
    std::string_view rest = mail;
    while (!rest.empty()) {
        const auto kind = static_cast<Kind>(rest.front());
        rest.remove_prefix(1);
        if (kind == Kind::forward) {
            const auto receiverUid = *letters::take(rest);
            const auto senderUid = *letters::take(rest);
            const auto id = *letters::take(rest);
            const auto payload = *letters::take(rest);
            const auto replyTo = *letters::take(rest);
            // Gone since it was looked up: the sender hears it as it would have then.
            const auto home = m_directory.locate(receiverUid);
            if (!home || home->shard != shard || !home->line->relayMessage(senderUid, id, payload, replyTo)) {
                acknowledge(shard, senderUid, id, Delivery::offline, replyTo);
            }
        } else {
            const auto senderUid = *letters::take(rest);
            const auto id = *letters::take(rest);
            const auto delivery = static_cast<Delivery>(letters::take(rest)->front());
            acknowledge(shard, senderUid, id, delivery);
        }
    }
}

} // namespace zantrel::relayserver

#include "routing/router.h"

#include <boost/asio/post.hpp>

#include <cstring>

namespace zantrel::relayserver {

namespace {

// Letters are fields of a 4-byte length and their bytes, after a kind byte.
void appendField(std::string &letters, std::string_view field)
{
    const auto size = static_cast<std::uint32_t>(field.size());
    char length[sizeof size];
    std::memcpy(length, &size, sizeof size);
    letters.append(length, sizeof size);
    letters.append(field);
}

std::string_view takeField(std::string_view &letters)
{
    std::uint32_t size = 0;
    std::memcpy(&size, letters.data(), sizeof size);
    const std::string_view field = letters.substr(sizeof size, size);
    letters.remove_prefix(sizeof size + size);
    return field;
}

} // namespace

void Router::setShards(std::vector<boost::asio::any_io_executor> shards)
{
    m_shards = std::move(shards);
    m_outboxes.assign(m_shards.size(), Outbox{});
    for (auto &outbox : m_outboxes) {
        outbox.letters.resize(m_shards.size());
    }
}

bool Router::forward(std::size_t fromShard, std::string_view receiverUid, std::string_view senderUid, std::string_view id,
                     std::string_view payload)
{
    const auto home = m_directory.locate(receiverUid);
    if (!home) {
        return false;
    }
    if (home->shard == fromShard) {
        return deliverHere(*home, senderUid, id, payload);
    }
    post(fromShard, home->shard, Kind::forward, {receiverUid, senderUid, id, payload});
    return true;
}

bool Router::deliverHere(DeviceDirectory::Home home, std::string_view senderUid, std::string_view id, std::string_view payload)
{
    return home.line->relayMessage(senderUid, id, payload);
}

void Router::acknowledge(std::size_t fromShard, std::string_view senderUid, std::string_view id, bool delivered)
{
    const auto home = m_directory.locate(senderUid);
    if (!home) {
        return;
    }
    if (home->shard == fromShard) {
        home->line->answerDelivery(id, delivered);
        return;
    }
    post(fromShard, home->shard, delivered ? Kind::delivered : Kind::undelivered, {senderUid, id});
}

void Router::post(std::size_t fromShard, std::size_t toShard, Kind kind, std::initializer_list<std::string_view> fields)
{
    Outbox &outbox = m_outboxes[fromShard];
    std::string &letters = outbox.letters[toShard];
    letters.push_back(static_cast<char>(kind));
    for (const auto field : fields) {
        appendField(letters, field);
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
            boost::asio::post(m_shards[shard], [this, shard, letters = std::exchange(outbox.letters[shard], {})] { readMail(shard, letters); });
        }
    }
}

void Router::readMail(std::size_t shard, const std::string &letters)
{
    std::string_view rest = letters;
    while (!rest.empty()) {
        const auto kind = static_cast<Kind>(rest.front());
        rest.remove_prefix(1);
        if (kind == Kind::forward) {
            const auto receiverUid = takeField(rest);
            const auto senderUid = takeField(rest);
            const auto id = takeField(rest);
            const auto payload = takeField(rest);
            // Gone since it was looked up: the sender hears it as it would have then.
            const auto home = m_directory.locate(receiverUid);
            if (!home || home->shard != shard || !deliverHere(*home, senderUid, id, payload)) {
                acknowledge(shard, senderUid, id, false);
            }
        } else {
            const auto senderUid = takeField(rest);
            const auto id = takeField(rest);
            acknowledge(shard, senderUid, id, kind == Kind::delivered);
        }
    }
}

} // namespace zantrel::relayserver

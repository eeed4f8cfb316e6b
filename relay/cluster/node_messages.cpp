/*
 * Turns the traffic between relay nodes into NATS subjects and packed byte records, and back. A
 * request carries a reply subject that names the asking shard and the request's number; splitting
 * that subject lets answers be gathered by shard into one batch, whose numbers lead back to the
 * requests. Nothing is kept between calls. The views a reader returns point into the bytes it was
 * given, so that buffer must outlive them.
 */
#include "cluster/node_messages.h"

#include "cluster/nats_connection.h"
#include "core/wire/json.h"
#include "core/wire/traffic_messages.h"
#include "frames/device_uid.h"
#include "frames/raw_json.h"
#include "routing/packed_fields.h"

#include <openssl/rand.h>

#include <charconv>

namespace zantrel::relayserver {

namespace {

// The text must be used up to its last byte, and from_chars skips no spaces: "42" gives 42, while
// "42x", "" and a number too large for the type give none.
template<typename Number>
std::optional<Number> readNumber(std::string_view text) noexcept
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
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
    return (opening == '{' && scanJsonObject(text, {})) || wire::Json::accept(text);
}

void appendOutcome(std::string &record, Outcome outcome)
{
    const char code = outcomeCode(outcome);
    packed::append(record, std::string_view(&code, 1));
}

} // namespace

void writeDeviceSubject(std::string &out, std::string_view uid)
{
    out.assign(subjects::devicePrefix).append(uid);
}

bool isDeviceSubject(std::string_view subject) noexcept
{
    return subject.starts_with(subjects::devicePrefix);
}

// Call it only once isDeviceSubject() said yes: on a subject shorter than the prefix substr
// throws, which ends the process under noexcept.
std::string_view uidOfDeviceSubject(std::string_view subject) noexcept
{
    return subject.substr(subjects::devicePrefix.size());
}

std::string newReplyPrefix(const std::string &node)
{
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) {
        throw NatsError("no randomness for the node's reply subject");
    }
    std::string prefix = std::string(subjects::replyRoot) + node + '-';
    for (const unsigned char byte : random) {
        constexpr char digits[] = "0123456789abcdef";
        prefix += digits[byte >> 4];
        prefix += digits[byte & 15];
    }
    // The closing dot lets writeReplySubject() append the shard directly, and splitReplySubject()
    // count on finding a dot.
    return prefix + '.';
}

void writeReplySubject(std::string &out, std::string_view prefix, std::size_t shard, std::uint64_t request)
{
    out.assign(prefix).append(std::to_string(shard)).append(1, '.').append(std::to_string(request));
}

ReplyPath readReplyPath(std::string_view afterPrefix) noexcept
{
    // "3.42" gives shard 3 and request 42, "3.batch" shard 3 and the batch flag. Without a dot,
    // npos + 1 wraps to 0, so "7" reads as shard 7 and request 7.
    const std::size_t dot = afterPrefix.find('.');
    // No dot: the whole of it stands for both.
    const std::string_view tail = afterPrefix.substr(dot + 1);
    ReplyPath path;
    path.shard = readNumber<std::size_t>(afterPrefix.substr(0, dot));
    path.batch = tail == subjects::batchTail;
    if (!path.batch) {
        path.request = readNumber<std::uint64_t>(tail);
    }
    return path;
}

std::optional<ReplySubject> splitReplySubject(std::string_view replyTo) noexcept
{
    if (!replyTo.starts_with(subjects::replyRoot)) {
        return std::nullopt;
    }
    // A subject ending in ".3.42" splits into a base ending in ".3." and the request "42". The
    // base keeps its dot, so batchSubject() only adds the tail.
    const std::size_t last = replyTo.rfind('.');
    return ReplySubject{replyTo.substr(0, last + 1), replyTo.substr(last + 1)};
}

std::string batchSubject(std::string_view shardBase)
{
    return std::string(shardBase).append(subjects::batchTail);
}

void writeNodeRequest(std::string &out, std::string_view senderUid, std::string_view quotedId, std::string_view payload)
{
    out.assign(1, static_cast<char>(packed::Kind::message));
    packed::append(out, senderUid);
    packed::append(out, quotedId);
    packed::append(out, payload);
}

std::optional<NodeRequest> readNodeRequest(std::string_view data, std::size_t maxMessageBytes)
{
    if (!data.starts_with(static_cast<char>(packed::Kind::message))) {
        return std::nullopt;
    }
    data.remove_prefix(1);
    const auto senderUid = packed::take(data);
    const auto quotedId = packed::take(data);
    const auto payload = packed::take(data);
    // The payload's presence is tested first and stands for all three fields, so this relies on a
    // take after a failed one failing too. Bytes left over refuse the record, and the limit
    // applies to the relay.message to be built, not to the packed record.
    if (!payload || !data.empty() || !isIssuedUid(*senderUid) || !isJson(*quotedId, '"') || !isJson(*payload, '{')
        || wire::messageSize(*quotedId, *senderUid, *payload) > maxMessageBytes) {
        return std::nullopt;
    }
    return NodeRequest{*senderUid, *quotedId, *payload};
}

std::string encodeSenderAnswer(std::string_view quotedId, Outcome outcome)
{
    std::string data(1, static_cast<char>(packed::Kind::answer));
    packed::append(data, quotedId);
    appendOutcome(data, outcome);
    return data;
}

bool isSenderAnswer(std::string_view data) noexcept
{
    return data.starts_with(static_cast<char>(packed::Kind::answer));
}

std::optional<SenderAnswer> readSenderAnswer(std::string_view data)
{
    if (!isSenderAnswer(data)) {
        return std::nullopt;
    }
    data.remove_prefix(1);
    const auto quotedId = packed::take(data);
    const auto code = packed::take(data);
    // An unreadable outcome refuses the whole answer here, where readAnswer() would make it
    // uncertain.
    const auto outcome = code ? readOutcome(*code) : std::nullopt;
    if (!quotedId || !outcome || !isJson(*quotedId, '"')) {
        return std::nullopt;
    }
    return SenderAnswer{*quotedId, *outcome};
}

Outcome readAnswer(std::string_view data) noexcept
{
    return readOutcome(data).value_or(Outcome::uncertain);
}

void appendBatchAnswer(std::string &batch, std::string_view request, Outcome outcome)
{
    packed::append(batch, request);
    appendOutcome(batch, outcome);
}

// An unreadable request number ends the batch, as the answer could be matched to nothing; an
// unreadable outcome still counts, as uncertain. Fields may be gone from `batch` even when none is
// returned, so a caller stops there.
std::optional<BatchAnswer> takeBatchAnswer(std::string_view &batch)
{
    const auto number = packed::take(batch);
    const auto code = number ? packed::take(batch) : std::nullopt;
    const auto request = code ? readNumber<std::uint64_t>(*number) : std::nullopt;
    if (!request) {
        return std::nullopt;
    }
    return BatchAnswer{*request, readAnswer(*code)};
}

// Unlike requests and sender answers, a claim starts with no kind byte; readClaim() takes the same
// three fields in this order, the time as decimal text.
std::string encodeClaim(std::string_view uid, std::string_view claimer, std::int64_t since)
{
    std::string data;
    packed::append(data, uid);
    packed::append(data, claimer);
    packed::append(data, std::to_string(since));
    return data;
}

std::optional<Claim> readClaim(std::string_view data)
{
    const auto uid = packed::take(data);
    const auto claimer = packed::take(data);
    const auto since = packed::take(data);
    const auto sinceNs = since ? readNumber<std::int64_t>(*since) : std::nullopt;
    if (!sinceNs || !isIssuedUid(*uid)) {
        return std::nullopt;
    }
    return Claim{*uid, *claimer, *sinceNs};
}

} // namespace zantrel::relayserver

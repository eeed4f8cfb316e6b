#pragma once

#include "routing/outcome.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What relay nodes say to each other through NATS: the subjects they use, and each message's
// bytes. A message is a record of packed fields (routing/packed_fields.h: a byte of its kind,
// then fields of a 4-byte little-endian length and their bytes); an outcome is its one digit
// (routing/outcome.h). Anyone who can publish on NATS can send any bytes: every reader takes
// only what a node would have sent, within the relay's limits, in one pass.
namespace zantrel::relayserver {

namespace subjects {
// Followed by a device's UID: the subject of the node that holds it.
inline constexpr std::string_view devicePrefix = "zantrel.device.";
// Every node's subscriptions to a device in one queue group: each message reaches one of them.
inline constexpr char holdersGroup[] = "holders";
// Where a node says it took a device.
inline constexpr char claims[] = "zantrel.claims";
// Each run of each node has its reply subjects below this.
inline constexpr std::string_view replyRoot = "zantrel.reply.";
// After a reply subject's shard: the answers to several of its requests.
inline constexpr std::string_view batchTail = "batch";
} // namespace subjects

void writeDeviceSubject(std::string &out, std::string_view uid);
[[nodiscard]] bool isDeviceSubject(std::string_view subject) noexcept;
// The UID a device's subject names.
[[nodiscard]] std::string_view uidOfDeviceSubject(std::string_view subject) noexcept;

// A new run's reply prefix, "zantrel.reply.<node>-<16 random hexadecimal digits>.": replies to
// an earlier run's requests find nothing here.
[[nodiscard]] std::string newReplyPrefix(const std::string &node);
// Where the answer to a shard's request goes: "<prefix><shard>.<request>".
void writeReplySubject(std::string &out, std::string_view prefix, std::size_t shard, std::uint64_t request);
// What follows this node's reply prefix in a subject it hears on.
struct ReplyPath
{
    std::optional<std::size_t> shard;
    // "<shard>.batch": the answers to several requests.
    bool batch = false;
    // "<shard>.<request>": the answer to one.
    std::optional<std::uint64_t> request;
};
[[nodiscard]] ReplyPath readReplyPath(std::string_view afterPrefix) noexcept;
// A node's reply subject split where its answers gather, by the shard that asked: the part
// before the request and the request. None for a subject that is not a node's, where some
// other publisher waits for its one answer.
struct ReplySubject
{
    std::string_view shardBase;
    std::string_view request;
};
[[nodiscard]] std::optional<ReplySubject> splitReplySubject(std::string_view replyTo) noexcept;
[[nodiscard]] std::string batchSubject(std::string_view shardBase);

// A relay.message for the device of the subject it is a request on; the answer comes on
// its reply subject. `quotedId` is a JSON string, `payload` a JSON object.
struct NodeRequest
{
    std::string_view senderUid;
    std::string_view quotedId;
    std::string_view payload;
};
void writeNodeRequest(std::string &out, std::string_view senderUid, std::string_view quotedId, std::string_view payload);
// None unless it is whole, its sender an issued UID, and its relay.message within `maxMessageBytes`.
[[nodiscard]] std::optional<NodeRequest> readNodeRequest(std::string_view data, std::size_t maxMessageBytes);

// An answer for a sender that moved to the node this goes to, on its device's subject.
struct SenderAnswer
{
    std::string_view quotedId;
    Outcome outcome;
};
[[nodiscard]] std::string encodeSenderAnswer(std::string_view quotedId, Outcome outcome);
[[nodiscard]] bool isSenderAnswer(std::string_view data) noexcept;
[[nodiscard]] std::optional<SenderAnswer> readSenderAnswer(std::string_view data);

// The answer to one request: the outcome's digit alone. One that says nothing readable came
// from a node that took the message all the same.
[[nodiscard]] Outcome readAnswer(std::string_view data) noexcept;
// Answers to several requests of one shard, one after the other: each the request's number
// and the outcome's digit.
struct BatchAnswer
{
    std::uint64_t request;
    Outcome outcome;
};
void appendBatchAnswer(std::string &batch, std::string_view request, Outcome outcome);
// The next answer, taken off `batch`; none at its end, or where it stops making sense.
[[nodiscard]] std::optional<BatchAnswer> takeBatchAnswer(std::string_view &batch);

// A node took a device at `since` (nanoseconds of the system clock); `claimer` is its reply
// prefix.
struct Claim
{
    std::string_view uid;
    std::string_view claimer;
    std::int64_t since = 0;
};
[[nodiscard]] std::string encodeClaim(std::string_view uid, std::string_view claimer, std::int64_t since);
[[nodiscard]] std::optional<Claim> readClaim(std::string_view data);

} // namespace zantrel::relayserver

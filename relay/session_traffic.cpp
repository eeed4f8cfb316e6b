#include "session.h"

#include "core/wire/protocol.h"
#include "core/wire/traffic_messages.h"

#include <cstdint>

// A device's messages after its handshake: each routed to its receiver, and its outcome
// answered on its sender's connection.
namespace zantrel::relayserver {

namespace protocol = wire::protocol;

namespace {

// Hands a frame's parts to the transport, which gathers them into its output.
struct TextSender
{
    DeviceTransport &transport;

    std::optional<std::uint64_t> operator()(std::initializer_list<std::string_view> parts) const { return transport.sendText(parts); }
};

// The id a quoted JSON string stands for; only on the rare paths that answer with an error.
std::string unquoted(std::string_view quotedId)
{
    return wire::Json::parse(quotedId).get<std::string>();
}

} // namespace

void Session::handleAfterHandshake(const wire::Json &frame)
{
    const std::string type = readType(frame);
    if (type != protocol::sendType) {
        const bool handshake = type == protocol::registerType || type == protocol::authenticateType;
        throw RejectedFrame{std::nullopt, handshake ? errors::alreadyAuthenticated() : errors::unknownType(type)};
    }
    const SendRequest request = readSend(frame);
    route(wire::Json(request.id).dump(), request.to, request.payload.dump());
}

// The payload goes on as it arrived, inside a relay.message made of the frame's parts.
void Session::route(std::string_view quotedId, std::string_view to, std::string_view payload)
{
    if (wire::messageSize(quotedId, *m_uid, payload) > m_relay.config.limits.maxMessageBytes) {
        throw RejectedFrame{unquoted(quotedId), errors::messageTooLarge(m_relay.config.limits.maxMessageBytes)};
    }
    const Handoff handoff = m_relay.router.forward(m_shard, to, *m_uid, quotedId, payload);
    if (handoff == Handoff::unreachable) {
        throw RejectedFrame{unquoted(quotedId), errors::nodesUnreachable()};
    }
    if (handoff == Handoff::nowhere) {
        std::string id = unquoted(quotedId);
        m_waiting = true;
        m_relay.store.contains(std::string(to), m_transport.executor(),
                               [self = shared_from_this(), id = std::move(id)](std::exception_ptr failure, bool known) {
                                   self->answerNowhere(id, std::move(failure), known);
                               });
    }
}

void Session::answerNowhere(const std::string &id, std::exception_ptr failure, bool known)
{
    if (m_transport.isEnding()) {
        return;
    }
    if (failure) {
        answerStoreFailure(id, std::move(failure));
    } else {
        refuse(RejectedFrame{id, known ? errors::receiverOffline() : errors::unknownReceiver()});
    }
    resume();
}

bool Session::relayMessage(std::string_view senderUid, std::string_view quotedId, std::string_view payload, std::string_view replyTo)
{
    const auto position = wire::writeMessage(quotedId, senderUid, payload, TextSender{m_transport});
    if (!position) {
        return false;
    }
    m_receipts.add(*position, senderUid, quotedId, replyTo);
    return true;
}

// To the sender device's connection at the time of the answer: when it reconnected
// meanwhile, the connection the message came in on is gone, and a lost answer makes the
// user send the code again.
void Session::answerReceipts(std::uint64_t writtenUpTo, bool written)
{
    m_receiptsFailed = m_receiptsFailed || !written;
    if (m_answeringReceipts) {
        return; // the loop below sees the failure
    }
    m_answeringReceipts = true;
    // An answer can end this connection, which fails what is left.
    while (const auto due = m_receipts.takeDue(m_receiptsFailed ? UINT64_MAX : writtenUpTo)) {
        const bool delivered = !m_receiptsFailed;
        if (delivered) {
            ++m_relay.metrics.messagesRelayed;
        }
        m_relay.router.answer(m_shard, due->senderUid, due->quotedId, delivered ? Outcome::delivered : Outcome::offline, due->replyTo);
    }
    m_answeringReceipts = false;
}

void Session::answer(std::string_view quotedId, Outcome outcome)
{
    switch (outcome) {
    case Outcome::delivered:
        wire::writeDelivered(quotedId, TextSender{m_transport});
        return;
    case Outcome::offline:
        refuse(RejectedFrame{unquoted(quotedId), errors::receiverOffline()});
        return;
    case Outcome::unknownReceiver:
        refuse(RejectedFrame{unquoted(quotedId), errors::unknownReceiver()});
        return;
    case Outcome::uncertain:
        refuse(RejectedFrame{unquoted(quotedId), errors::deliveryUnknown()});
        return;
    }
}

} // namespace zantrel::relayserver

#include "connection_provider.h"

#include "core/errors.h"
#include "core/wire/message_too_large.h"
#include "core/wire/protocol.h"
#include "core/wire/server_event.h"
#include "core/wire/traffic_messages.h"
#include "core/text.h"
#include "core/uid_validator.h"

#include <algorithm>

// The connection's traffic after the handshake: what the relay sends is dispatched to the
// streams, and messages go out on the authorized socket.
namespace zantrel {

void ConnectionNotifier::handleServerMessage(const wire::Frame &frame)
{
    std::visit(
        [this](auto &&event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, wire::RelayMessage>) {
                m_messagesController.add(std::move(event));
            } else if constexpr (std::is_same_v<Event, wire::RelayDelivery>) {
                m_deliveriesController.add(std::move(event));
            } else {
                m_backendErrorsController.add(std::move(event));
            }
        },
        wire::readServerEvent(frame));
}

void ConnectionNotifier::sendRelayMessage(const QString &id, const wire::Json &payload, const QString &receiverUid)
{
    if (!m_isAuthorized || !m_socket || state().phase != ConnectionPhase::connected) {
        throw ConnectionException(QStringLiteral("WebSocket сейчас не авторизован"));
    }
    const QString trimmedId = trimmed(id);
    const QString trimmedUid = trimmed(receiverUid);
    if (!wire::isUsableMessageId(trimmedId)) {
        throw FormatError(wire::messageIdRule());
    }
    if (!isValidUid(trimmedUid)) {
        throw FormatError(QStringLiteral("UID получателя имеет неверный формат"));
    }
    if (!payload.is_object()) {
        throw FormatError(QStringLiteral("payload должен быть JSON-объектом"));
    }
    const std::string frame = wire::encodeSend(trimmedId, trimmedUid, payload);
    // The relay ends the connection over a larger frame, losing the code and the screen, and
    // refuses a relay.message it would make larger (the sender's UID as long as the receiver's).
    const std::size_t size = std::max(frame.size(), wire::messageSize(wire::Json(trimmedId.toStdString()).dump(),
                                                                        trimmedUid.toStdString(), payload.dump()));
    if (size > wire::protocol::maxMessageBytes) {
        throw wire::MessageTooLarge(size, wire::protocol::maxMessageBytes);
    }
    m_socket->sendTextMessage(QString::fromStdString(frame));
}

QCoro::Task<wire::RelayDelivery> ConnectionNotifier::sendRelayMessageAndWait(QString id, wire::Json payload, QString receiverUid)
{
    const QString trimmedId = trimmed(id);
    OneShot<wire::RelayDelivery> delivered;
    // The streams close when the connection notifier goes: the wait ends then, not at its time-out, so no
    // sender is left suspended on a connection that no longer exists.
    state::Subscription deliveriesListener = deliveries().listen(
        [delivered, trimmedId](const wire::RelayDelivery &delivery) mutable {
            if (delivery.id == trimmedId) {
                delivered.complete(delivery);
            }
        },
        [delivered, trimmedId]() mutable {
            delivered.fail(ConnectionException(QStringLiteral("Соединение с сервером закрыто до подтверждения доставки сообщения %1").arg(trimmedId)));
        });
    state::Subscription errorsListener = backendErrors().listen([delivered, trimmedId](const wire::RelayBackendError &error) mutable {
        if (error.id() == trimmedId) {
            delivered.fail(error);
        }
    });
    const auto timeout = m_container.read(connectionTimeoutsProvider).acknowledgement;
    sendRelayMessage(id, payload, receiverUid);
    const auto timedOut =
        std::make_exception_ptr(ConnectionException(QStringLiteral("Сервер не подтвердил доставку сообщения %1 вовремя").arg(trimmedId)));
    // Both listeners are dropped on every way out, before the result is handed on.
    wire::RelayDelivery delivery = co_await delivered.wait(timeout, timedOut);
    co_return delivery;
}

} // namespace zantrel


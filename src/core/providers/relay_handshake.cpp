/*
 * Turns the signals of a socket into two awaitable steps: waiting for it to open, then sending the
 * handshake and waiting for the answer. Each step races success, loss and a time-out on a OneShot
 * that the signal handlers share by copy. The handlers set by the second step stay on afterwards
 * and pass later frames and the loss to the callbacks in AfterHandshake. The socket must be open
 * before the second step, which sends at once.
 */
#include "relay_handshake.h"

#include "core/async/one_shot.h"
#include "core/connection_exception.h"
#include "core/errors.h"
#include "core/platform/socket_failure.h"

#include <memory>

namespace zantrel {

namespace {

PlatformError socketFailure(const QWebSocket &socket)
{
    return PlatformError(platform::describeSocketFailure(socket));
}

// Rounds up for the message: 1500 ms reads as 2, and a positive time-out below one second never
// shows as 0.
int seconds(std::chrono::milliseconds duration)
{
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(duration).count());
}

} // namespace

QCoro::Task<> waitUntilOpen(QWebSocket *socket, std::chrono::milliseconds timeout)
{
    OneShot<bool> ready;
    // Local to the coroutine, so these handlers last only for the wait and don't compete with
    // those authorize sets later.
    const SignalConnections listeners{
        QObject::connect(socket, &QWebSocket::connected, [ready]() mutable { ready.complete(true); }),
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [ready, socket](QAbstractSocket::SocketError) mutable { ready.fail(socketFailure(*socket)); }),
        QObject::connect(socket, &QWebSocket::disconnected, [ready, socket]() mutable { ready.fail(socketFailure(*socket)); }),
    };
    const auto timedOut = std::make_exception_ptr(PlatformError(QStringLiteral("соединение не открылось за %1 с").arg(seconds(timeout))));
    co_await ready.wait(timeout, timedOut);
}

QCoro::Task<wire::RelayIdentity> authorize(QWebSocket *socket, std::optional<QString> token, std::chrono::milliseconds timeout,
                                            const QObject *context, SignalConnections &listeners, AfterHandshake after)
{
    OneShot<wire::RelayIdentity> result;
    const bool registration = !token.has_value();
    // A lost connection reports an error, its end, or both: only the first one counts.
    const auto lost = std::make_shared<bool>(false);
    // Until the result is settled, a frame is read as the handshake answer; after that, frames go
    // straight to the owner. A refused or malformed answer throws in the reader, and the catch
    // carries it to the waiting coroutine instead of letting it escape into Qt's signal delivery.
    auto onFrame = [result, registration, after](const wire::Frame &frame) mutable {
        if (result.isCompleted()) {
            after.frame(frame);
            return;
        }
        try {
            wire::RelayIdentity identity = wire::readHandshakeResponse(frame, registration);
            after.authorized();
            result.complete(std::move(identity));
        } catch (...) {
            result.fail(std::current_exception());
        }
    };
    // A loss before the answer fails the waiter; one after it goes to the owner. The flag is on
    // the heap because the error and disconnected handlers each hold their own copy of this
    // lambda, and a plain bool would be counted separately in each.
    auto onLoss = [result, lost, socket, after](std::exception_ptr failure) mutable {
        if (!result.isCompleted()) {
            result.fail(std::move(failure));
        } else if (!std::exchange(*lost, true)) {
            after.lost(platform::refusedOversizeInput(*socket) ? std::optional<QString>(platform::describeSocketFailure(*socket))
                                                               : std::nullopt);
        }
    };
    // Connected before the handshake is sent, so neither the answer nor a loss can pass unheard.
    listeners = {
        QObject::connect(socket, &QWebSocket::textMessageReceived, context, [onFrame](const QString &text) mutable { onFrame(text); }),
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, context,
                         [onFrame](const QByteArray &bytes) mutable { onFrame(bytes); }),
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
                         [onLoss, socket](QAbstractSocket::SocketError) mutable {
                             onLoss(std::make_exception_ptr(socketFailure(*socket)));
                         }),
        QObject::connect(socket, &QWebSocket::disconnected, context, [onLoss, socket]() mutable {
            // An oversize refusal keeps the socket's own description. The text about closing
            // before authorization is used only while the answer is pending, since onLoss drops
            // the exception afterwards.
            if (platform::refusedOversizeInput(*socket)) {
                onLoss(std::make_exception_ptr(socketFailure(*socket)));
            } else {
                onLoss(std::make_exception_ptr(ConnectionException(QStringLiteral("Сервер закрыл соединение до авторизации"))));
            }
        }),
    };

    const std::string handshake = registration ? wire::encodeRegister() : wire::encodeAuthenticate(*token);
    socket->sendTextMessage(QString::fromStdString(handshake));

    const auto timedOut =
        std::make_exception_ptr(ConnectionException(QStringLiteral("Сервер не ответил на регистрацию или авторизацию вовремя")));
    wire::RelayIdentity identity = co_await result.wait(timeout, timedOut);
    co_return identity;
}

} // namespace zantrel

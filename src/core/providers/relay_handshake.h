#pragma once

#include "core/async/signal_connections.h"
#include "core/wire/handshake_messages.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <optional>

// The opening of one connection to the relay: the socket opens, the device registers (no
// token) or authenticates, the relay answers.
namespace zantrel {

// Fails with the socket's own failure, or a time-out.
QCoro::Task<> waitUntilOpen(QWebSocket *socket, std::chrono::milliseconds timeout);

// Where the socket's traffic goes once the handshake has been answered.
struct AfterHandshake {
    // The answer is accepted; runs before the waiter resumes and before any later frame.
    std::function<void()> authorized;
    std::function<void(const wire::Frame &)> frame;
    // The first sign of the connection's loss; the fault names a rule the relay broke.
    std::function<void(std::optional<QString> fault)> lost;
};

// Sends the handshake on an open socket and returns the accepted answer. The listeners it
// puts on the socket, for the socket's whole life, go into `listeners` and live no longer
// than `context`. Fails with the socket's failure, HandshakeRejected, a FormatError or a
// time-out; an answer after the time-out is ignored.
QCoro::Task<wire::RelayIdentity> authorize(QWebSocket *socket, std::optional<QString> token, std::chrono::milliseconds timeout,
                                            const QObject *context, SignalConnections &listeners, AfterHandshake after);

} // namespace zantrel

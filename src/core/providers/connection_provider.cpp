#include "connection_provider.h"

#include "core/errors.h"
#include "core/platform/preference_store.h"
#include "core/platform/relay_endpoint.h"
#include "core/platform/socket_failure.h"
#include "core/relay/protocol.h"
#include "core/relay/server_event.h"
#include "core/relay/traffic_messages.h"
#include "core/text.h"
#include "core/uid_validator.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QRandomGenerator>

namespace zantrel {

using namespace std::chrono_literals;
using relay::HandshakeRejected;
using relay::RelayIdentity;

namespace {

const QString userUidKey = QStringLiteral("user_uid");
const QString addressTokenKey = QStringLiteral("address_token");

PlatformError socketFailure(const QWebSocket &socket)
{
    return PlatformError(platform::describeSocketFailure(socket));
}

int seconds(std::chrono::milliseconds duration)
{
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(duration).count());
}

// Only the server's refusal of the token itself means it no longer knows this device; any
// other handshake error (a passing fault of the relay) leaves the identity alone.
bool isTokenRefused(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HandshakeRejected &rejected) {
        return rejected.error().code() == QLatin1String(relay::protocol::errorCode::invalidToken);
    } catch (...) {
        return false;
    }
}

std::optional<QString> nonBlank(const std::optional<QString> &token)
{
    if (!token) {
        return std::nullopt;
    }
    QString value = trimmed(*token);
    return value.isEmpty() ? std::nullopt : std::optional<QString>(std::move(value));
}

// Disconnects on every path out of a wait.
struct ConnectionsGuard {
    std::vector<QMetaObject::Connection> connections;
    ~ConnectionsGuard()
    {
        for (const auto &connection : connections) {
            QObject::disconnect(connection);
        }
    }
};

// Closes the outgoing side and waits for the end at most one closing step; never fails.
// Touches nothing but the socket it owns, so it may outlive the manager.
QCoro::Task<> finishCleanup(LaterDeleted<QWebSocket> socket, std::chrono::milliseconds step)
{
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        co_return;
    }
    OneShot<bool> closed;
    ConnectionsGuard guard{{QObject::connect(socket.get(), &QWebSocket::disconnected, [closed]() mutable { closed.complete(true); })}};
    socket->close();
    try {
        const auto timedOut = std::make_exception_ptr(PlatformError(QStringLiteral("closing timed out")));
        co_await closed.wait(step, timedOut);
    } catch (const PlatformError &) {
        // Closing is best effort: a peer that never answers is simply dropped.
    }
}

} // namespace

ConnectionNotifier::ConnectionNotifier(state::Ref &ref)
    : ConnectionNotifier(ref, Idle{})
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_isDisposed) {
                runConnectionCycle();
            }
        },
        Qt::QueuedConnection);
}

ConnectionNotifier::ConnectionNotifier(state::Ref &ref, Idle)
    : Notifier(ConnectionState{ConnectionPhase::connecting, 1, std::nullopt, std::nullopt})
    , m_container(ref.container())
{
    ref.onDispose([this] { dispose(); });
}

ConnectionNotifier::~ConnectionNotifier()
{
    dispose();
}

void ConnectionNotifier::publish(ConnectionState state)
{
    setState(std::move(state));
}

void ConnectionNotifier::retryNow()
{
    if (!m_isDisposed && !m_isCycleRunning) {
        runConnectionCycle();
    }
}

QCoro::Task<> ConnectionNotifier::runConnectionCycle(std::chrono::milliseconds pause, QString pauseReason)
{
    if (m_isDisposed || m_isCycleRunning) {
        co_return;
    }
    m_isCycleRunning = true;
    const QPointer<ConnectionNotifier> self(this);
    struct CycleFlag {
        QPointer<ConnectionNotifier> self;
        ~CycleFlag()
        {
            if (self) {
                self->m_isCycleRunning = false;
            }
        }
    } cycleFlag{self};

    try {
        const auto preferences = m_container.read(platform::preferenceStoreProvider);
        const auto storage = m_container.read(authTokenStorageProvider);
        const std::optional<QString> stored = co_await storage->readToken();
        if (!self || m_isDisposed) {
            co_return;
        }
        std::optional<QString> token = nonBlank(stored);

        if (pause > 0ms) {
            ConnectionException lost(pauseReason, std::nullopt, std::nullopt, true, pause);
            publish(ConnectionState{ConnectionPhase::waitingForAutomaticRetry, 1, std::nullopt, std::move(lost)});
            co_await waitBeforeRetry(pause);
            if (!self) {
                co_return;
            }
        }

        for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
            if (m_isDisposed) {
                co_return;
            }
            publish(ConnectionState{ConnectionPhase::connecting, attempt, std::nullopt, std::nullopt});

            std::exception_ptr failure;
            try {
                const RelayIdentity identity = co_await connectAndAuthorize(token);
                if (!self) {
                    co_return;
                }
                if (identity.authToken) {
                    co_await storage->writeToken(*identity.authToken);
                    if (!self) {
                        co_return;
                    }
                    token = identity.authToken;
                }
                preferences->setText(userUidKey, identity.uid);
                preferences->remove(addressTokenKey);
                if (m_isDisposed) {
                    co_return;
                }
                publish(ConnectionState{ConnectionPhase::connected, 0, identity.uid, std::nullopt});
                co_return;
            } catch (...) {
                failure = std::current_exception();
            }

            if (!self) {
                co_return;
            }
            co_await closeConnection();
            if (!self || m_isDisposed) {
                co_return;
            }
            if (token && isTokenRefused(failure)) {
                co_await storage->deleteToken();
                if (!self) {
                    co_return;
                }
                preferences->remove(userUidKey);
                preferences->remove(addressTokenKey);
                token.reset();
            }
            ConnectionException attemptFailure(QStringLiteral("Не удалось подключиться к серверу: ") + failureText(failure),
                                               attempt, maxAttempts, attempt < maxAttempts);
            if (attempt == maxAttempts) {
                publish(ConnectionState{ConnectionPhase::attemptsExhausted, attempt, std::nullopt, std::move(attemptFailure)});
                co_return;
            }
            publish(ConnectionState{ConnectionPhase::waitingForAutomaticRetry, attempt, std::nullopt, std::move(attemptFailure)});
            co_await waitBeforeRetry(m_container.read(connectionRetryDelayProvider));
            if (!self) {
                co_return;
            }
        }
    } catch (...) {
        if (self && !m_isDisposed) {
            publish(ConnectionState{
                ConnectionPhase::attemptsExhausted, maxAttempts, std::nullopt,
                ConnectionException(QStringLiteral("Не удалось запустить подключение: ") + failureText(std::current_exception()),
                                    maxAttempts, maxAttempts, false)});
        }
    }
}

QCoro::Task<> ConnectionNotifier::waitBeforeRetry(std::chrono::milliseconds delay)
{
    OneShot<bool> completer;
    m_retryCompleter = completer;
    m_retryTimer = std::make_unique<QTimer>();
    m_retryTimer->setSingleShot(true);
    QObject::connect(m_retryTimer.get(), &QTimer::timeout, [completer]() mutable { completer.complete(true); });
    m_retryTimer->start(delay);
    co_await completer.wait();
}

QCoro::Task<RelayIdentity> ConnectionNotifier::connectAndAuthorize(std::optional<QString> token)
{
    m_isAuthorized = false;
    m_isReconnectScheduled = false;
    const QPointer<ConnectionNotifier> self(this);
    const ConnectionTimeouts timeouts = m_container.read(connectionTimeoutsProvider);

    for (const auto &connection : std::exchange(m_subscription, {})) {
        QObject::disconnect(connection);
    }
    m_channel = m_container.read(webSocketConnectorProvider)(platform::relayEndpoint());
    QWebSocket *const socket = m_channel.get();

    {
        OneShot<bool> ready;
        ConnectionsGuard guard{{
            QObject::connect(socket, &QWebSocket::connected, [ready]() mutable { ready.complete(true); }),
            QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                             [ready, socket](QAbstractSocket::SocketError) mutable { ready.fail(socketFailure(*socket)); }),
            QObject::connect(socket, &QWebSocket::disconnected, [ready, socket]() mutable { ready.fail(socketFailure(*socket)); }),
        }};
        const auto timedOut = std::make_exception_ptr(
            PlatformError(QStringLiteral("соединение не открылось за %1 с").arg(seconds(timeouts.open))));
        co_await ready.wait(timeouts.open, timedOut);
    }
    if (!self) {
        throw StateError(QStringLiteral("connection manager disposed"));
    }

    OneShot<RelayIdentity> result;
    const bool registration = !token.has_value();
    // A lost connection reports an error, its end, or both: only the first one counts.
    const auto lost = std::make_shared<bool>(false);
    auto onFrame = [this, result, registration](const relay::Frame &frame) mutable {
        if (result.isCompleted()) {
            handleServerMessage(frame);
            return;
        }
        try {
            RelayIdentity identity = relay::readHandshakeResponse(frame, registration);
            m_isAuthorized = true;
            m_authorizedAt = std::chrono::steady_clock::now();
            result.complete(std::move(identity));
        } catch (...) {
            result.fail(std::current_exception());
        }
    };
    auto onLoss = [this, result, lost, socket](std::exception_ptr failure) mutable {
        if (!result.isCompleted()) {
            result.fail(std::move(failure));
        } else if (!std::exchange(*lost, true)) {
            scheduleReconnect(platform::refusedOversizeInput(*socket) ? std::optional<QString>(platform::describeSocketFailure(*socket))
                                                                      : std::nullopt);
        }
    };
    m_subscription = {
        QObject::connect(socket, &QWebSocket::textMessageReceived, this, [onFrame](const QString &text) mutable { onFrame(text); }),
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [onFrame](const QByteArray &bytes) mutable { onFrame(bytes); }),
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [onLoss, socket](QAbstractSocket::SocketError) mutable {
                             onLoss(std::make_exception_ptr(socketFailure(*socket)));
                         }),
        QObject::connect(socket, &QWebSocket::disconnected, this, [onLoss, socket]() mutable {
            if (platform::refusedOversizeInput(*socket)) {
                onLoss(std::make_exception_ptr(socketFailure(*socket)));
            } else {
                onLoss(std::make_exception_ptr(ConnectionException(QStringLiteral("Сервер закрыл соединение до авторизации"))));
            }
        }),
    };

    const std::string handshake = registration ? relay::encodeRegister() : relay::encodeAuthenticate(*token);
    socket->sendTextMessage(QString::fromStdString(handshake));

    const auto timedOut =
        std::make_exception_ptr(ConnectionException(QStringLiteral("Сервер не ответил на регистрацию или авторизацию вовремя")));
    RelayIdentity identity = co_await result.wait(timeouts.handshake, timedOut);
    co_return identity;
}

void ConnectionNotifier::scheduleReconnect(std::optional<QString> fault)
{
    if (m_isAuthorized && !m_isDisposed && !m_isReconnectScheduled) {
        m_isReconnectScheduled = true;
        const ReconnectBackoff backoff = m_container.read(reconnectBackoffProvider);
        const bool quick = std::chrono::steady_clock::now() - m_authorizedAt < backoff.quickDrop;
        m_quickDrops = quick ? m_quickDrops + 1 : 1;
        // A peer that broke the rules is not reconnected at once: the fault is shown meanwhile.
        const int drops = fault ? std::max(m_quickDrops, 2) : m_quickDrops;
        const std::chrono::milliseconds pause = reconnectPause(backoff, drops, m_container.read(reconnectJitterProvider)());
        QString reason = fault ? QStringLiteral("Соединение с сервером прервано: ") + *fault
                               : QStringLiteral("Соединение с сервером обрывается сразу после подключения (обрывов подряд: %1)").arg(m_quickDrops);
        restartAfterCurrentCycle(pause, std::move(reason));
    }
}

QCoro::Task<> ConnectionNotifier::restartAfterCurrentCycle(std::chrono::milliseconds pause, QString reason)
{
    const QPointer<ConnectionNotifier> self(this);
    while (m_isCycleRunning && !m_isDisposed) {
        co_await QCoro::sleepFor(10ms);
        if (!self) {
            co_return;
        }
    }
    if (!m_isDisposed) {
        m_isReconnectScheduled = false;
        co_await runConnectionCycle(pause, std::move(reason));
    }
}

QCoro::Task<> ConnectionNotifier::closeConnection()
{
    m_isAuthorized = false;
    for (const auto &connection : std::exchange(m_subscription, {})) {
        QObject::disconnect(connection);
    }
    LaterDeleted<QWebSocket> channel = std::move(m_channel);
    if (channel) {
        const auto step = m_container.read(connectionTimeoutsProvider).closingStep;
        co_await finishCleanup(std::move(channel), step);
    }
}

void ConnectionNotifier::handleServerMessage(const relay::Frame &frame)
{
    std::visit(
        [this](auto &&event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, relay::RelayMessage>) {
                m_messagesController.add(std::move(event));
            } else if constexpr (std::is_same_v<Event, relay::RelayDelivery>) {
                m_deliveriesController.add(std::move(event));
            } else {
                m_backendErrorsController.add(std::move(event));
            }
        },
        relay::readServerEvent(frame));
}

void ConnectionNotifier::dispose()
{
    if (m_isDisposed) {
        return;
    }
    m_isDisposed = true;
    m_isAuthorized = false;
    if (m_retryTimer) {
        m_retryTimer->stop();
    }
    if (m_retryCompleter) {
        m_retryCompleter->complete(true);
    }
    closeConnection();
    m_messagesController.close();
    m_deliveriesController.close();
    m_backendErrorsController.close();
}

void ConnectionNotifier::sendRelayMessage(const QString &id, const relay::Json &payload, const QString &receiverUid)
{
    if (!m_isAuthorized || !m_channel || state().phase != ConnectionPhase::connected) {
        throw ConnectionException(QStringLiteral("WebSocket сейчас не авторизован"));
    }
    const QString trimmedId = trimmed(id);
    const QString trimmedUid = trimmed(receiverUid);
    if (!relay::isUsableMessageId(trimmedId)) {
        throw FormatError(relay::messageIdRule());
    }
    if (!isValidUid(trimmedUid)) {
        throw FormatError(QStringLiteral("UID получателя имеет неверный формат"));
    }
    if (!payload.is_object()) {
        throw FormatError(QStringLiteral("payload должен быть JSON-объектом"));
    }
    m_channel->sendTextMessage(QString::fromStdString(relay::encodeSend(trimmedId, trimmedUid, payload)));
}

QCoro::Task<relay::RelayDelivery> ConnectionNotifier::sendRelayMessageAndWait(QString id, relay::Json payload, QString receiverUid)
{
    const QString trimmedId = trimmed(id);
    OneShot<relay::RelayDelivery> delivered;
    state::Subscription deliveriesListener = deliveries().listen([delivered, trimmedId](const relay::RelayDelivery &delivery) mutable {
        if (delivery.id == trimmedId) {
            delivered.complete(delivery);
        }
    });
    state::Subscription errorsListener = backendErrors().listen([delivered, trimmedId](const relay::RelayBackendError &error) mutable {
        if (error.id() == trimmedId) {
            delivered.fail(error);
        }
    });
    const auto timeout = m_container.read(connectionTimeoutsProvider).acknowledgement;
    sendRelayMessage(id, payload, receiverUid);
    const auto timedOut =
        std::make_exception_ptr(ConnectionException(QStringLiteral("Сервер не подтвердил доставку сообщения %1 вовремя").arg(trimmedId)));
    // Both listeners are dropped on every way out, before the result is handed on.
    relay::RelayDelivery delivery = co_await delivered.wait(timeout, timedOut);
    co_return delivery;
}

const state::Provider<std::shared_ptr<ConnectionNotifier>> connectionProvider(
    "connection", [](state::Ref &ref) { return std::make_shared<ConnectionNotifier>(ref); });

const state::Provider<platform::WebSocketConnector> webSocketConnectorProvider(
    "webSocketConnector", [](state::Ref &) { return platform::makeWebSocketConnector(platform::relayCaCertificate()); });

const state::Provider<std::chrono::milliseconds> connectionRetryDelayProvider(
    "connectionRetryDelay", [](state::Ref &) -> std::chrono::milliseconds { return 3s; });

const state::Provider<std::shared_ptr<platform::AuthTokenStorage>> authTokenStorageProvider(
    "authTokenStorage", [](state::Ref &) -> std::shared_ptr<platform::AuthTokenStorage> {
        return std::make_shared<platform::SecureAuthTokenStorage>();
    });

const state::Provider<ConnectionTimeouts> connectionTimeoutsProvider(
    "connectionTimeouts", [](state::Ref &) { return ConnectionTimeouts{}; });

const state::Provider<ReconnectBackoff> reconnectBackoffProvider(
    "reconnectBackoff", [](state::Ref &) { return ReconnectBackoff{}; });

const state::Provider<std::function<double()>> reconnectJitterProvider(
    "reconnectJitter", [](state::Ref &) -> std::function<double()> {
        return [] { return QRandomGenerator::global()->generateDouble(); };
    });

} // namespace zantrel

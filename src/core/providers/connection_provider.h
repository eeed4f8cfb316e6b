#pragma once

#include "core/async/one_shot.h"
#include "core/async/signal_connections.h"
#include "core/platform/auth_token_storage.h"
#include "core/platform/preference_store.h"
#include "core/platform/web_socket_connector.h"
#include "core/providers/connection_state.h"
#include "core/providers/reconnect_backoff.h"
#include "core/providers/relay_handshake.h"
#include "core/wire/relay_records.h"
#include "core/state/broadcast.h"
#include "core/state/container.h"
#include "core/state/notifier.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace zantrel {

// Every wait of the connection is bounded by these.
struct ConnectionTimeouts {
    std::chrono::milliseconds open{std::chrono::seconds(10)};
    std::chrono::milliseconds handshake{std::chrono::seconds(10)};
    std::chrono::milliseconds acknowledgement{std::chrono::seconds(10)};
    std::chrono::milliseconds closingStep{std::chrono::seconds(1)};
};

// Owns the device's one connection to the relay: opens it, registers or authenticates,
// stores the credentials, publishes the state, reconnects after a loss, and carries the
// relay traffic both ways.
class ConnectionNotifier : public state::Notifier<ConnectionState>
{
public:
    static constexpr int maxAttempts = 3;

    explicit ConnectionNotifier(state::Ref &ref);
    ~ConnectionNotifier() override;

    // Starts a new cycle unless one runs or this notifier is disposed.
    void retryNow();

    [[nodiscard]] state::Stream<wire::RelayMessage> messages() const { return m_messagesController.stream(); }
    [[nodiscard]] state::Stream<wire::RelayDelivery> deliveries() const { return m_deliveriesController.stream(); }
    [[nodiscard]] state::Stream<wire::RelayBackendError> backendErrors() const { return m_backendErrorsController.stream(); }

    // Hands one relay.send frame to the connection. Fails at once with ConnectionException
    // (not connected) or FormatError (id or receiver UID out of bounds).
    void sendRelayMessage(const QString &id, const wire::Json &payload, const QString &receiverUid);

    // Sends and waits for the acknowledgement of this exact id. Fails with the server's
    // RelayBackendError for the id, a ConnectionException, or a FormatError.
    QCoro::Task<wire::RelayDelivery> sendRelayMessageAndWait(QString id, wire::Json payload, QString receiverUid);

protected:
    // Builds a connection notifier that never starts a cycle by itself, for views tested against
    // states published by hand.
    struct Idle {
    };
    ConnectionNotifier(state::Ref &ref, Idle);

    void publish(ConnectionState state);

private:
    class Liveness;
    class RunningCycle;
    // What the attempts of one cycle share: the stores and the token in use.
    struct Cycle {
        std::shared_ptr<platform::PreferenceStore> preferences;
        std::shared_ptr<platform::AuthTokenStorage> storage;
        std::optional<QString> token;
    };

    // The cycle's steps. pause: waited first, shown as a waiting state with the reason, after
    // a lost connection.
    QCoro::Task<> runConnectionCycle(std::chrono::milliseconds pause = {}, QString pauseReason = {});
    QCoro::Task<> pauseAfterLoss(std::chrono::milliseconds pause, QString reason);
    // The attempt's failure, or none when it connected or the notifier went away meanwhile.
    struct AttemptOutcome {
        std::exception_ptr failure;
    };
    QCoro::Task<AttemptOutcome> connectOnce(Cycle &cycle);
    // Closes the failed attempt's connection and forgets an identity the relay refused.
    QCoro::Task<> recoverFromFailure(Cycle &cycle, std::exception_ptr failure);
    QCoro::Task<> waitBeforeRetry(std::chrono::milliseconds delay);
    void publishCycleFailure(std::exception_ptr failure);

    QCoro::Task<wire::RelayIdentity> connectAndAuthorize(std::optional<QString> token);
    [[nodiscard]] AfterHandshake afterHandshake();
    // fault: the peer broke a rule (an oversize frame), in the user's words.
    void scheduleReconnect(std::optional<QString> fault);
    QCoro::Task<> restartAfterCurrentCycle(std::chrono::milliseconds pause, QString reason);
    QCoro::Task<> closeConnection();
    void handleServerMessage(const wire::Frame &frame);
    void dispose();

    state::Container &m_container;
    state::BroadcastChannel<wire::RelayMessage> m_messagesController;
    state::BroadcastChannel<wire::RelayDelivery> m_deliveriesController;
    state::BroadcastChannel<wire::RelayBackendError> m_backendErrorsController;
    LaterDeleted<QWebSocket> m_socket;
    SignalConnections m_socketListeners;
    std::unique_ptr<QTimer> m_retryTimer;
    std::optional<OneShot<bool>> m_retryCompleter;
    // Fired when the running cycle ends, or at disposal; a pending restart waits for it.
    std::optional<OneShot<bool>> m_cycleEnded;
    bool m_isAuthorized = false;
    bool m_isCycleRunning = false;
    bool m_isDisposed = false;
    bool m_isReconnectScheduled = false;
    std::chrono::steady_clock::time_point m_authorizedAt;
    int m_quickDrops = 0; // authorized connections lost soon after their handshake, in a row
};

extern const state::Provider<std::shared_ptr<ConnectionNotifier>> connectionProvider;
extern const state::Provider<platform::WebSocketConnector> webSocketConnectorProvider;
extern const state::Provider<std::chrono::milliseconds> connectionRetryDelayProvider;
extern const state::Provider<std::shared_ptr<platform::AuthTokenStorage>> authTokenStorageProvider;
extern const state::Provider<ConnectionTimeouts> connectionTimeoutsProvider;
extern const state::Provider<ReconnectBackoff> reconnectBackoffProvider;
// Gives a number in [0, 1) for each pause after repeated drops.
extern const state::Provider<std::function<double()>> reconnectJitterProvider;

} // namespace zantrel

/*
 * Keeps one authorized web socket to the relay and publishes its progress as ConnectionState. A
 * cycle reads the stored token, then tries to open and authorize a socket up to maxAttempts times,
 * cleaning up and waiting between failures; it ends on success, and a later loss starts a new
 * cycle through scheduleReconnect. At most one cycle runs at a time, guarded by m_isCycleRunning.
 * Since the notifier may be disposed during any wait, the coroutines consult a Liveness before
 * going on with its members, and dispose wakes those that wait on its completers.
 */
#include "connection_provider.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/platform/relay_endpoint.h"
#include "core/wire/protocol.h"
#include "core/text.h"

#include <QPointer>
#include <QRandomGenerator>

namespace zantrel {

using namespace std::chrono_literals;
using wire::HandshakeRejected;
using wire::RelayIdentity;

namespace {

const QString userUidKey = QStringLiteral("user_uid");
// Only removed here, after a successful handshake and after a refused token.
const QString addressTokenKey = QStringLiteral("address_token");

// Only the server's refusal of the token itself means it no longer knows this device; any
// other handshake error (a passing fault of the relay) leaves the identity alone.
bool isTokenRefused(const std::exception_ptr &failure)
{
    // An exception_ptr can be inspected only by rethrowing it; the pointer must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const HandshakeRejected &rejected) {
        return rejected.error().code() == QLatin1String(wire::protocol::errorCode::invalidToken);
    } catch (...) {
        return false;
    }
}

// A token of nothing but blanks counts as no token, so the handshake runs without one.
std::optional<QString> nonBlank(const std::optional<QString> &token)
{
    if (!token) {
        return std::nullopt;
    }
    QString value = trimmed(*token);
    return value.isEmpty() ? std::nullopt : std::optional<QString>(std::move(value));
}

// Closes the outgoing side and waits for the end at most one closing step; never fails.
// Touches nothing but the socket it owns, so it may outlive the connection notifier.
QCoro::Task<> finishCleanup(LaterDeleted<QWebSocket> socket, std::chrono::milliseconds step)
{
    // A socket that is already unconnected would not emit disconnected again, and the wait would
    // last the whole step.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        co_return;
    }
    OneShot<bool> closed;
    // Connected before close, which may emit disconnected before it returns.
    const SignalConnections listeners{
        QObject::connect(socket.get(), &QWebSocket::disconnected, [closed]() mutable { closed.complete(true); })};
    socket->close();
    try {
        const auto timedOut = std::make_exception_ptr(PlatformError(QStringLiteral("closing timed out")));
        co_await closed.wait(step, timedOut);
    } catch (const PlatformError &) {
        // Closing is best effort: a peer that never answers is simply dropped.
    }
}

// After the relay refused the token: the next attempt registers the device anew.
QCoro::Task<> forgetIdentity(platform::AuthTokenStorage &storage, platform::PreferenceStore &preferences)
{
    // If deleting the token throws, the preferences stay untouched and the error ends the cycle
    // through publishCycleFailure.
    co_await storage.deleteToken();
    preferences.remove(userUidKey);
    preferences.remove(addressTokenKey);
}

} // namespace

// Whether the connection notifier is still there and not disposed: every step asks after each wait, and
// stops when it is not.
class ConnectionNotifier::Liveness
{
public:
    explicit Liveness(ConnectionNotifier *notifier)
        : m_notifier(notifier)
    {
    }
    explicit operator bool() const { return m_notifier && !m_notifier->m_isDisposed; }

private:
    // Becomes null when the notifier is destroyed, so a coroutine that outlives it can still ask.
    QPointer<ConnectionNotifier> m_notifier;
};

// Marks a cycle as running until it ends, on every path, and wakes a restart waiting for it.
class ConnectionNotifier::RunningCycle
{
public:
    explicit RunningCycle(ConnectionNotifier *notifier)
        : m_notifier(notifier)
    {
        notifier->m_isCycleRunning = true;
    }
    // The flag is cleared before the waiter is woken, so the loop in restartAfterCurrentCycle
    // finds it false and does not wait again.
    ~RunningCycle()
    {
        if (m_notifier) {
            m_notifier->m_isCycleRunning = false;
            if (m_notifier->m_cycleEnded) {
                m_notifier->m_cycleEnded->complete(true);
            }
        }
    }
    // The destructor of a copy would end the mark while the cycle still runs.
    RunningCycle(const RunningCycle &) = delete;
    RunningCycle &operator=(const RunningCycle &) = delete;

private:
    QPointer<ConnectionNotifier> m_notifier;
};

// The first cycle is queued, so it starts from the event loop after construction has finished. Qt
// drops the queued call if the notifier is destroyed first.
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

// Sets up the state without starting a cycle. Disposal can come from both the ref and the
// destructor, which is why dispose tolerates a second call.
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

// Does nothing while a cycle runs, and that includes its pauses between attempts: it does not
// shorten a wait.
void ConnectionNotifier::retryNow()
{
    if (!m_isDisposed && !m_isCycleRunning) {
        runConnectionCycle();
    }
}

QCoro::Task<> ConnectionNotifier::runConnectionCycle(std::chrono::milliseconds pause, QString pauseReason)
{
    // No wait lies between this test and the mark below, so two callers on the same thread cannot
    // both get past it.
    if (m_isDisposed || m_isCycleRunning) {
        co_return;
    }
    const RunningCycle running(this);
    const Liveness alive(this);
    try {
        // The token is read from storage once per cycle. Afterwards connectOnce and
        // recoverFromFailure keep cycle.token current, so the next attempt uses a newly issued
        // token or none.
        Cycle cycle{m_container.read(platform::preferenceStoreProvider), m_container.read(authTokenStorageProvider), std::nullopt};
        const std::optional<QString> stored = co_await cycle.storage->readToken();
        cycle.token = nonBlank(stored);
        if (alive && pause > 0ms) {
            co_await pauseAfterLoss(pause, std::move(pauseReason));
        }
        for (int attempt = 1; alive && attempt <= maxAttempts; ++attempt) {
            publish(ConnectionState{ConnectionPhase::connecting, attempt, std::nullopt, std::nullopt});
            const AttemptOutcome outcome = co_await connectOnce(cycle);
            const std::exception_ptr failure = outcome.failure;
            // Without a failure the cycle is over while the socket stays open; its listeners carry
            // on from here.
            if (!failure || !alive) {
                co_return;
            }
            co_await recoverFromFailure(cycle, failure);
            if (!alive) {
                co_return;
            }
            // The last argument tells whether another automatic attempt follows. If maxAttempts
            // were 3, attempt 2 would pass true and wait, while attempt 3 would pass false and end
            // the cycle as exhausted.
            ConnectionException attemptFailure(QStringLiteral("Не удалось подключиться к серверу: ") + failureText(failure), attempt,
                                               maxAttempts, attempt < maxAttempts);
            qCWarning(connectionLog).noquote() << "attempt" << attempt << "of" << maxAttempts << "failed:" << attemptFailure.message();
            if (attempt == maxAttempts) {
                publish(ConnectionState{ConnectionPhase::attemptsExhausted, attempt, std::nullopt, std::move(attemptFailure)});
                co_return;
            }
            publish(ConnectionState{ConnectionPhase::waitingForAutomaticRetry, attempt, std::nullopt, std::move(attemptFailure)});
            co_await waitBeforeRetry(m_container.read(connectionRetryDelayProvider));
        }
    } catch (...) {
        // Failures of an attempt come back as its outcome, so this handles what fails around the
        // attempts, such as reading or deleting the token.
        if (alive) {
            publishCycleFailure(std::current_exception());
        }
    }
}

QCoro::Task<> ConnectionNotifier::pauseAfterLoss(std::chrono::milliseconds pause, QString reason)
{
    ConnectionException lost(std::move(reason), std::nullopt, std::nullopt, true, pause);
    publish(ConnectionState{ConnectionPhase::waitingForAutomaticRetry, 1, std::nullopt, std::move(lost)});
    co_await waitBeforeRetry(pause);
}

// Returns the exception as a value, because C++ forbids co_await inside a catch handler and the
// caller has to await the recovery. Failing to store the token or the UID also counts as a failed
// attempt, even though the relay has accepted the connection.
QCoro::Task<ConnectionNotifier::AttemptOutcome> ConnectionNotifier::connectOnce(Cycle &cycle)
{
    const Liveness alive(this);
    try {
        const RelayIdentity identity = co_await connectAndAuthorize(cycle.token);
        // Stored even when the connection notifier goes away meanwhile: the relay has issued it.
        if (identity.authToken) {
            co_await cycle.storage->writeToken(*identity.authToken);
            cycle.token = identity.authToken;
        }
        cycle.preferences->setText(userUidKey, identity.uid);
        cycle.preferences->remove(addressTokenKey);
        if (alive) {
            qCInfo(connectionLog).noquote() << "connected as" << identity.uid;
            publish(ConnectionState{ConnectionPhase::connected, 0, identity.uid, std::nullopt});
        }
        co_return AttemptOutcome{};
    } catch (...) {
        co_return AttemptOutcome{std::current_exception()};
    }
}

// The socket is closed after every failure, but the identity is forgotten only if a token was sent
// and the relay refused that token. With cycle.token reset, the next attempt registers anew.
QCoro::Task<> ConnectionNotifier::recoverFromFailure(Cycle &cycle, std::exception_ptr failure)
{
    const Liveness alive(this);
    co_await closeConnection();
    if (alive && cycle.token && isTokenRefused(failure)) {
        qCWarning(connectionLog) << "the relay refused the stored token: registering anew";
        co_await forgetIdentity(*cycle.storage, *cycle.preferences);
        cycle.token.reset();
    }
}

void ConnectionNotifier::publishCycleFailure(std::exception_ptr failure)
{
    publish(ConnectionState{ConnectionPhase::attemptsExhausted, maxAttempts, std::nullopt,
                            ConnectionException(QStringLiteral("Не удалось запустить подключение: ") + failureText(failure),
                                                maxAttempts, maxAttempts, false)});
}

// The timer and dispose complete the same completer. Since dispose stops the timer, the coroutine
// would stay suspended without that second path. Both endings look alike here, so callers must
// check liveness afterwards.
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
    const Liveness alive(this);
    m_isAuthorized = false;
    m_isReconnectScheduled = false;
    const ConnectionTimeouts timeouts = m_container.read(connectionTimeoutsProvider);
    // Old listeners go before the socket is replaced, so signals of the previous connection cannot
    // be taken for those of the new one.
    m_socketListeners.clear();
    m_socket = m_container.read(webSocketConnectorProvider)(platform::relayEndpoint());
    QWebSocket *const socket = m_socket.get();
    co_await waitUntilOpen(socket, timeouts.open);
    // The wait may have outlived the notifier, so its members must not be touched before this
    // check. connectOnce catches the exception, and the cycle then stops without publishing it.
    if (!alive) {
        throw StateError(QStringLiteral("connection notifier disposed"));
    }
    QCoro::Task<RelayIdentity> answer = authorize(socket, std::move(token), timeouts.handshake, this, m_socketListeners, afterHandshake());
    RelayIdentity identity = co_await std::move(answer);
    co_return identity;
}

AfterHandshake ConnectionNotifier::afterHandshake()
{
    return AfterHandshake{
        .authorized =
            [this] {
                m_isAuthorized = true;
                m_authorizedAt = std::chrono::steady_clock::now();
            },
        .frame = [this](const wire::Frame &frame) { handleServerMessage(frame); },
        .lost = [this](std::optional<QString> fault) { scheduleReconnect(std::move(fault)); },
    };
}

void ConnectionNotifier::scheduleReconnect(std::optional<QString> fault)
{
    // A loss before authorization belongs to the running attempt, which reports it itself. The
    // scheduled flag keeps repeated reports of one loss from starting several restarts.
    if (m_isAuthorized && !m_isDisposed && !m_isReconnectScheduled) {
        m_isReconnectScheduled = true;
        const ReconnectBackoff backoff = m_container.read(reconnectBackoffProvider);
        const bool quick = std::chrono::steady_clock::now() - m_authorizedAt < backoff.quickDrop;
        // Counts drops in a row: from 2, a connection that lasted less than quickDrop gives 3,
        // while a longer one starts again at 1. With a fault, a count of 1 is raised to 2 for the
        // pause only; the counter itself stays 1.
        m_quickDrops = quick ? m_quickDrops + 1 : 1;
        // A peer that broke the rules is not reconnected at once: the fault is shown meanwhile.
        const int drops = fault ? std::max(m_quickDrops, 2) : m_quickDrops;
        const std::chrono::milliseconds pause = reconnectPause(backoff, drops, m_container.read(reconnectJitterProvider)());
        QString reason = fault ? QStringLiteral("Соединение с сервером прервано: ") + *fault
                               : QStringLiteral("Соединение с сервером обрывается сразу после подключения (обрывов подряд: %1)").arg(m_quickDrops);
        qCInfo(connectionLog).noquote() << "connection lost; reconnecting in" << pause.count() << "ms:" << reason;
        restartAfterCurrentCycle(pause, std::move(reason));
    }
}

QCoro::Task<> ConnectionNotifier::restartAfterCurrentCycle(std::chrono::milliseconds pause, QString reason)
{
    const Liveness alive(this);
    // The connection can drop while its own cycle is still storing the identity, and a new cycle
    // would then be refused. The loop tests again after waking, since another cycle may have
    // started meanwhile.
    while (alive && m_isCycleRunning) {
        OneShot<bool> ended;
        m_cycleEnded = ended;
        co_await ended.wait();
    }
    if (alive) {
        m_isReconnectScheduled = false;
        co_await runConnectionCycle(pause, std::move(reason));
    }
}

// Listeners are dropped first, so a deliberate close is not reported as a loss. The socket leaves
// the member before the wait, and nothing of the notifier is used after it, which lets dispose
// call this without awaiting.
QCoro::Task<> ConnectionNotifier::closeConnection()
{
    m_isAuthorized = false;
    m_socketListeners.clear();
    LaterDeleted<QWebSocket> socket = std::move(m_socket);
    if (socket) {
        const auto step = m_container.read(connectionTimeoutsProvider).closingStep;
        co_await finishCleanup(std::move(socket), step);
    }
}

void ConnectionNotifier::dispose()
{
    if (m_isDisposed) {
        return;
    }
    // Set before the completers are fired, so that coroutines they resume see the notifier as
    // disposed and stop.
    m_isDisposed = true;
    m_isAuthorized = false;
    if (m_retryTimer) {
        m_retryTimer->stop();
    }
    for (auto *waiting : {&m_retryCompleter, &m_cycleEnded}) {
        if (*waiting) {
            (*waiting)->complete(true);
        }
    }
    // A QCoro task starts at once, so the socket has already left the member when this returns;
    // finishCleanup goes on by itself.
    closeConnection();
    m_messagesController.close();
    m_deliveriesController.close();
    m_backendErrorsController.close();
}
const state::Provider<std::shared_ptr<ConnectionNotifier>> connectionProvider(
    "connection", [](state::Ref &ref) { return std::make_shared<ConnectionNotifier>(ref); });

const state::Provider<platform::WebSocketConnector> webSocketConnectorProvider(
    "webSocketConnector", [](state::Ref &) { return platform::makeWebSocketConnector(platform::relayCaCertificate()); });

// Used between failed attempts of one cycle; the pause after a lost connection comes from
// reconnectPause.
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

// Yields a number from 0 up to but not including 1, drawn anew for each lost connection; being a
// provider, it can be replaced by a fixed value.
const state::Provider<std::function<double()>> reconnectJitterProvider(
    "reconnectJitter", [](state::Ref &) -> std::function<double()> {
        return [] { return QRandomGenerator::global()->generateDouble(); };
    });

} // namespace zantrel

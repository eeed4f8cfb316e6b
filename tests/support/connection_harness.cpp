/*
 * Runs a connection notifier against a scripted peer and turns the states it publishes into text a
 * test can compare. The constructor fills the container with overrides, start() then reads the
 * notifier and collects its states, and describedStates() renders them. The frame builders supply
 * the JSON that answerHandshakes() sends back.
 */
#include "connection_harness.h"

#include "core/wire/json.h"

#include <QTest>

namespace zantrel::test {

using namespace std::chrono_literals;

ConnectionHarness::ConnectionHarness(ConnectionTimeouts timeouts, const QSslConfiguration &tls)
    : peer(tls)
    , preferences(std::make_shared<platform::PreferenceStore>(directory.filePath(QStringLiteral("preferences.ini"))))
{
    container.overrideWithValue(platform::preferenceStoreProvider, preferences);
    container.overrideWithValue(authTokenStorageProvider, std::shared_ptr<platform::AuthTokenStorage>(storage));
    container.overrideWithValue(connectionRetryDelayProvider, std::chrono::milliseconds(50ms));
    container.overrideWithValue(connectionTimeoutsProvider, timeouts);
    // The URL the notifier asks for is ignored: each connection goes to the peer's address, copied
    // here at construction.
    container.overrideWithValue(webSocketConnectorProvider,
                                platform::WebSocketConnector([url = peer.url()](const QUrl &) { return platform::makeWebSocketConnector()(url); }));
}

ConnectionHarness::~ConnectionHarness()
{
    // Disposed by hand, not left to the member's destructor, so that the wait below runs the event
    // loop while the peer still exists.
    container.dispose();
    // Lets work woken by disposal (a posted resume, a closing socket) end before the next test.
    QTest::qWait(50);
}

ConnectionNotifier &ConnectionHarness::start()
{
    ConnectionNotifier *notifier = container.read(connectionProvider).get();
    // The signal is connected only on the next line, so the state already reached by then is
    // recorded by hand as the first entry.
    states << notifier->state();
    QObject::connect(notifier, &state::NotifierBase::stateChanged, notifier, [this, notifier] { states << notifier->state(); });
    return *notifier;
}

QStringList ConnectionHarness::describedStates() const
{
    QStringList described;
    for (const auto &state : states) {
        described << describe(state);
    }
    return described;
}

QString describe(const ConnectionState &state)
{
    switch (state.phase) {
    case ConnectionPhase::connecting:
        return QStringLiteral("connecting %1").arg(state.attempt);
    case ConnectionPhase::connected:
        return QStringLiteral("connected %1").arg(state.uid.value_or(QStringLiteral("<none>")));
    case ConnectionPhase::waitingForAutomaticRetry:
        // The message is put in last, so a "%1" inside it stays as it is. Attempt 2 with the
        // message "refused" gives "waiting 2: refused".
        return QStringLiteral("waiting %1: %2").arg(state.attempt).arg(state.error ? state.error->message() : QStringLiteral("<none>"));
    case ConnectionPhase::attemptsExhausted:
        return QStringLiteral("exhausted %1: %2").arg(state.attempt).arg(state.error ? state.error->message() : QStringLiteral("<none>"));
    }
    return {};
}

QString identityFrame(const QString &uid, const QString &token)
{
    return QString::fromStdString(wire::Json{{"type", "relay.identity"}, {"uid", uid.toStdString()}, {"auth_token", token.toStdString()}}.dump());
}

QString readyFrame(const QString &uid)
{
    return QString::fromStdString(wire::Json{{"type", "relay.ready"}, {"uid", uid.toStdString()}}.dump());
}

QString errorFrame(const QString &code, const QString &message, const QString &id)
{
    wire::Json frame{{"type", "relay.error"}};
    // Null, the default, leaves the key out; an empty but non-null id is still written.
    if (!id.isNull()) {
        frame["id"] = id.toStdString();
    }
    frame["error"] = wire::Json{{"code", code.toStdString()}, {"message", message.toStdString()}};
    return QString::fromStdString(frame.dump());
}

void answerHandshakes(ScriptedPeer &peer, const QString &uid, const QString &token)
{
    // Replaces any script set before. The strings are captured by copy because the handler
    // outlives this call.
    peer.onFrame = [uid, token](int, QWebSocket &socket, const QString &frame) {
        if (frame.contains(QLatin1String("\"relay.register\""))) {
            socket.sendTextMessage(identityFrame(uid, token));
        } else if (frame.contains(QLatin1String("\"relay.authenticate\""))) {
            socket.sendTextMessage(readyFrame(uid));
        }
    };
}

} // namespace zantrel::test

/*
 * Drives the connection notifier through whole connection cycles against a local WebSocket peer
 * and checks what it publishes, sends and stores. A test that uses ConnectionHarness first sets
 * the stored token, preferences, peer script and provider overrides it needs, then calls start(),
 * because the cycle consults them as it runs. It then turns the event loop with the QTRY macros
 * until the awaited phase or count appears. The evidence is the ordered list of published states,
 * the frames received on each numbered connection and the ordered log of storage operations. Two
 * tests need no peer and read default settings from a bare container.
 */
#include "support/connection_harness.h"
#include "support/raw_relay.h"

#include <QTest>

using namespace zantrel;
using namespace zantrel::test;
using namespace std::chrono_literals;

namespace {

// Opening words expected before the cause of a failed attempt. A token store that cannot be read
// gives a different opening, since that failure comes before any connection is tried.
const QString connectFailure = QStringLiteral("Не удалось подключиться к серверу: ");
// Received frames are compared as whole strings, so the key order and the absence of spaces are
// part of what the tests hold fixed.
const QString registerFrame = QStringLiteral(R"({"type":"relay.register"})");

QString authenticateFrame(const QString &token)
{
    // arg() inserts the token as it is, without JSON escaping, so this helper fits tokens that
    // hold no quote, backslash or control character.
    return QStringLiteral(R"({"type":"relay.authenticate","auth_token":"%1"})").arg(token);
}

} // namespace

// Qt Test calls each private slot by itself. A slot ending in _data fills a table, and the slot of
// the same name then runs once per row. Harnesses are local to the test function, so no token, UID
// or connection count carries over from one row to the next.
class ConnectionCycleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsAreTheRealWaits()
    {
        // A bare container has no overrides, so these reads give the providers' own defaults. The
        // other tests shorten some of these waits, and without this check a wrong default would go
        // unnoticed.
        state::Container container;
        QCOMPARE(container.read(connectionRetryDelayProvider), std::chrono::milliseconds(3s));
        const ConnectionTimeouts timeouts = container.read(connectionTimeoutsProvider);
        QCOMPARE(timeouts.open, std::chrono::milliseconds(10s));
        QCOMPARE(timeouts.handshake, std::chrono::milliseconds(10s));
        QCOMPARE(timeouts.acknowledgement, std::chrono::milliseconds(10s));
        QCOMPARE(timeouts.closingStep, std::chrono::milliseconds(1s));
    }

    void firstRunRegistersAndStoresTokenThenUid()
    {
        ConnectionHarness device;
        // An entry under this old key must be gone once registration succeeds; the last check of
        // the test looks for that.
        device.preferences->setText(QStringLiteral("address_token"), QStringLiteral("legacy"));
        // The UID is sent in upper case on purpose: the published state and the stored preference
        // must both keep the relay's spelling, so a conversion to lower case anywhere on the way
        // would show.
        answerHandshakes(device.peer, deviceUid.toUpper(), QStringLiteral("issued-token"));
        // When the token is written, the UID must not be stored yet.
        QStringList uidWhenTokenWritten;
        device.storage->onOperation = [&](const QString &operation) {
            if (operation.startsWith(QLatin1String("write"))) {
                uidWhenTokenWritten << device.preferences->text(QStringLiteral("user_uid")).value_or(QStringLiteral("<none>"));
            }
        };

        ConnectionNotifier &connection = device.start();
        QCOMPARE(describe(connection.state()), QStringLiteral("connecting 1"));
        QCOMPARE(device.peer.connectionCount(), 0); // the cycle starts after the current work

        QTRY_COMPARE(connection.state().phase, ConnectionPhase::connected);
        // "connecting 1" appears twice: once as the state at the start, and once when the first
        // attempt begins after the token was read. cycleFailureWhenTheStoreCannotBeRead sees it
        // once, because no attempt begins there.
        QCOMPARE(device.describedStates(), QStringList({"connecting 1", "connecting 1", "connected " + deviceUid.toUpper()}));
        QCOMPARE(device.peer.framesOf(0), QStringList({registerFrame}));
        QCOMPARE(device.storage->operations, QStringList({"read", "write issued-token"}));
        QCOMPARE(uidWhenTokenWritten, QStringList({"<none>"}));
        QCOMPARE(device.preferences->text(QStringLiteral("user_uid")), deviceUid.toUpper());
        QVERIFY(!device.preferences->value(QStringLiteral("address_token")).isValid());
    }

    void storedTokenAuthenticates_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expectedFrame");
        QTest::newRow("token") << QStringLiteral(" tok ") << authenticateFrame(QStringLiteral("tok"));
        // The blank row mixes ordinary spaces with a no-break space, so blank means empty after
        // Unicode trimming. Such a token must lead to registration and not to an authentication
        // with an empty auth_token.
        QTest::newRow("blank token registers") << QStringLiteral(" \u00A0 ") << registerFrame;
    }

    void storedTokenAuthenticates()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expectedFrame);
        ConnectionHarness device;
        device.storage->token = stored;
        answerHandshakes(device.peer);
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::connected);
        QCOMPARE(device.peer.framesOf(0), QStringList({expectedFrame}));
        const bool registered = expectedFrame == registerFrame;
        // Registering logs two operations, the read and the write of the issued token.
        // Authenticating logs the read alone, so a second entry would mean a token was rewritten
        // or deleted without need.
        QCOMPARE(device.storage->operations.size(), registered ? 2 : 1); // nothing new stored after authenticating
    }

    void refusedAuthenticationWipesAndRegistersOnNextAttempt()
    {
        ConnectionHarness device;
        device.storage->token = QStringLiteral("revoked");
        device.preferences->setText(QStringLiteral("user_uid"), otherUid);
        device.preferences->setText(QStringLiteral("address_token"), QStringLiteral("legacy"));
        // The answer depends on the frame and not on the connection number: authentication is
        // refused however often it is tried, so the cycle can reach connected here only by
        // switching to registration.
        device.peer.onFrame = [](int, QWebSocket &socket, const QString &frame) {
            socket.sendTextMessage(frame == registerFrame ? identityFrame(deviceUid, QStringLiteral("fresh"))
                                                          : errorFrame(QStringLiteral("invalid_token"), QStringLiteral("Токен не найден")));
        };
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::connected);

        // The refusal still uses up an attempt: the device goes through "waiting 1" and registers
        // as attempt 2, instead of registering on the connection that refused it.
        QCOMPARE(device.describedStates(),
                 QStringList({"connecting 1", "connecting 1", "waiting 1: " + connectFailure + "invalid_token: Токен не найден",
                              "connecting 2", "connected " + deviceUid}));
        QCOMPARE(device.peer.framesOf(0), QStringList({authenticateFrame(QStringLiteral("revoked"))}));
        QCOMPARE(device.peer.framesOf(1), QStringList({registerFrame}));
        // One "read" for two attempts shows that the token is read once per cycle and the deletion
        // is remembered in memory. The delete must come before the write, or it would remove the
        // fresh token.
        QCOMPARE(device.storage->operations, QStringList({"read", "delete", "write fresh"}));
        QCOMPARE(device.preferences->text(QStringLiteral("user_uid")), deviceUid);
        QVERIFY(!device.preferences->value(QStringLiteral("address_token")).isValid());
        // Index 2 is the "waiting 1" entry of the list above, after the two "connecting 1"
        // entries. Its error still allows a retry because 1 of 3 attempts is used.
        const auto &waiting = device.states.at(2).error;
        QCOMPARE(waiting->attempt(), 1);
        QCOMPARE(waiting->maxAttempts(), 3);
        QVERIFY(waiting->willRetry());
    }

    // A relay that fails for a moment must not cost the device its UID.
    void otherHandshakeErrorsKeepTheIdentity_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("database failing") << QStringLiteral("server_error");
        QTest::newRow("rate limited") << QStringLiteral("rate_limited");
        QTest::newRow("unknown code") << QStringLiteral("maintenance");
    }

    void otherHandshakeErrorsKeepTheIdentity()
    {
        QFETCH(QString, code);
        ConnectionHarness device;
        device.storage->token = QStringLiteral("kept");
        device.preferences->setText(QStringLiteral("user_uid"), deviceUid);
        // The first connection gets the error and later ones are accepted, so the test shows both
        // that the attempt fails and that the same token works on the next one.
        device.peer.onFrame = [code](int connection, QWebSocket &socket, const QString &) {
            socket.sendTextMessage(connection == 0 ? errorFrame(code, QStringLiteral("Повторите позже")) : readyFrame(deviceUid));
        };
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::connected);

        QCOMPARE(device.describedStates(), QStringList({"connecting 1", "connecting 1",
                                                        "waiting 1: " + connectFailure + code + ": Повторите позже",
                                                        "connecting 2", "connected " + deviceUid}));
        QCOMPARE(device.peer.framesOf(1), QStringList({authenticateFrame(QStringLiteral("kept"))}));
        // A lone "read" proves that nothing was deleted or written. Among the codes tried in these
        // tests, invalid_token is the one that costs the device its token.
        QCOMPARE(device.storage->operations, QStringList({"read"}));
        QCOMPARE(device.storage->token.value_or(QStringLiteral("<none>")), QStringLiteral("kept"));
        QCOMPARE(device.preferences->text(QStringLiteral("user_uid")), deviceUid);
    }

    void refusedRegistrationWipesNothing()
    {
        ConnectionHarness device;
        device.preferences->setText(QStringLiteral("user_uid"), otherUid);
        // No token is stored, so the device registers and is refused on each attempt. A refusal of
        // registration says nothing about the identity held, so the UID from before must survive
        // all three attempts.
        device.peer.onFrame = [](int, QWebSocket &socket, const QString &) {
            socket.sendTextMessage(errorFrame(QStringLiteral("registration_closed"), QStringLiteral("Регистрация закрыта")));
        };
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::attemptsExhausted);
        QCOMPARE(device.storage->operations, QStringList({"read"}));
        QCOMPARE(device.preferences->text(QStringLiteral("user_uid")), otherUid);
        // Connection numbers start at 0, so this is the third and last attempt, which still
        // registers as the first one did.
        QCOMPARE(device.peer.framesOf(2), QStringList({registerFrame}));
    }

    void attemptFailures_data()
    {
        QTest::addColumn<QString>("script"); // what the peer does with the handshake
        QTest::addColumn<QString>("failure");
        QTest::newRow("closes before answering") << "close" << QStringLiteral("Сервер закрыл соединение до авторизации");
        QTest::newRow("stays silent") << "silent" << QStringLiteral("Сервер не ответил на регистрацию или авторизацию вовремя");
        QTest::newRow("answers garbage") << "garbage" << QStringLiteral("Format error: Ответ сервера должен быть JSON-объектом");
        QTest::newRow("wrong answer") << "ready" << QStringLiteral("Format error: Ожидалось сообщение relay.identity, получено relay.ready");
        QTest::newRow("answer without token") << "identity without token"
                                              << QStringLiteral("Format error: Поле auth_token отсутствует или пустое");
    }

    void attemptFailures()
    {
        QFETCH(QString, script);
        QFETCH(QString, failure);
        ConnectionHarness device;
        // "silent" matches no branch, so the peer sends nothing and the handshake wait has to end
        // the attempt. No token is stored, so the device has registered and expects
        // relay.identity; that makes relay.ready a wrong answer here.
        device.peer.onFrame = [script](int, QWebSocket &socket, const QString &) {
            if (script == QLatin1String("close")) {
                socket.close();
            } else if (script == QLatin1String("garbage")) {
                // This is valid JSON but an array, so it passes the parser and fails the check for
                // an object. It travels as a binary frame, which shows that binary answers are
                // decoded as well.
                socket.sendBinaryMessage(QByteArray("[\"relay.identity\"]"));
            } else if (script == QLatin1String("ready")) {
                socket.sendTextMessage(readyFrame(deviceUid));
            } else if (script == QLatin1String("identity without token")) {
                socket.sendTextMessage(QStringLiteral(R"({"type":"relay.identity","uid":"%1"})").arg(deviceUid));
            }
        };
        ConnectionNotifier &connection = device.start();
        // The silent row waits out three handshakes and two retry delays, which may take longer
        // than the five seconds QTRY_COMPARE allows by default.
        QTRY_COMPARE_WITH_TIMEOUT(connection.state().phase, ConnectionPhase::attemptsExhausted, 10000);

        const QString message = connectFailure + failure;
        // Three attempts have two waits between them: the third failure goes straight to
        // "exhausted 3" without a "waiting 3", and its error no longer promises a retry.
        QCOMPARE(device.describedStates(),
                 QStringList({"connecting 1", "connecting 1", "waiting 1: " + message, "connecting 2", "waiting 2: " + message,
                              "connecting 3", "exhausted 3: " + message}));
        const auto &exhausted = connection.state().error;
        QCOMPARE(exhausted->attempt(), 3);
        QCOMPARE(exhausted->maxAttempts(), 3);
        QVERIFY(!exhausted->willRetry());
        QCOMPARE(device.peer.connectionCount(), 3);
    }

    // What the user reads names the cause, not the library's "Unknown error".
    void openingFailuresNameTheirCause_data()
    {
        QTest::addColumn<int>("peer"); // -1: nothing listens; otherwise a RawRelay::Behaviour
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused") << -1 << QStringLiteral("сервер отказал в соединении (Connection refused)");
        QTest::newRow("closed by the server") << int(RawRelay::Behaviour::closeAtOnce)
                                              << QStringLiteral("сервер закрыл или сбросил соединение (The remote host closed the connection)");
        QTest::newRow("reset by the server") << int(RawRelay::Behaviour::resetOnRequest)
                                             << QStringLiteral("сервер закрыл или сбросил соединение (The remote host closed the connection)");
        // The text names the open wait in force, 2 s. Three attempts then take at least 6 s, more
        // than the default QTRY limit of 5 s, hence the 10 s given in the test.
        QTest::newRow("no answer") << int(RawRelay::Behaviour::silent) << QStringLiteral("соединение не открылось за 2 с");
    }

    void openingFailuresNameTheirCause()
    {
        QFETCH(int, peer);
        QFETCH(QString, failure);
        ConnectionHarness device;
        std::optional<RawRelay> raw;
        if (peer < 0) {
            device.peer.stopListening();
        } else {
            raw.emplace(RawRelay::Behaviour(peer));
            // The replacement connector ignores the address it is handed and opens the raw relay's
            // instead. It captures that address by value, so the lambda does not refer back to the
            // relay object.
            device.container.overrideWithValue(webSocketConnectorProvider, platform::WebSocketConnector([url = raw->url()](const QUrl &) {
                                                   return platform::makeWebSocketConnector()(url);
                                               }));
        }
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE_WITH_TIMEOUT(connection.state().phase, ConnectionPhase::attemptsExhausted, 10000);
        QCOMPARE(connection.state().error->message(), connectFailure + failure);
        // With nothing listening there is no relay to count connections, so that row falls back to
        // 3 and rests on the phase and the message alone.
        QCOMPARE(raw ? raw->connectionCount() : 3, 3);
    }

    void retryNowOnlyWhenNoCycleRuns()
    {
        // A long retry delay: the cycle sits in its wait between attempts.
        ConnectionHarness device;
        device.container.overrideWithValue(connectionRetryDelayProvider, std::chrono::milliseconds(400ms));
        device.peer.onFrame = [](int, QWebSocket &socket, const QString &) { socket.close(); };
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::waitingForAutomaticRetry);
        connection.retryNow();
        // 50 ms is well inside the 400 ms delay, so a connection seen by now could come only from
        // retryNow() and not from the automatic attempt.
        QTest::qWait(50);
        QCOMPARE(device.peer.connectionCount(), 1); // ignored: the automatic attempt still comes
        QCOMPARE(connection.state().phase, ConnectionPhase::waitingForAutomaticRetry);

        QTRY_COMPARE_WITH_TIMEOUT(connection.state().phase, ConnectionPhase::attemptsExhausted, 10000);
        QCOMPARE(device.peer.connectionCount(), 3);

        // The peer has to start answering before retryNow() is called, or the new cycle would meet
        // the closing script again. The state list is cleared so that it holds the new cycle
        // alone.
        answerHandshakes(device.peer);
        device.states.clear();
        connection.retryNow();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::connected);
        QCOMPARE(device.describedStates(), QStringList({"connecting 1", "connected " + deviceUid}));
        connection.retryNow(); // connected, no cycle running: a new cycle reconnects
        // Three failed attempts, one successful retry and this reconnect make five connections.
        QTRY_COMPARE(device.peer.connectionCount(), 5);
    }

    void cycleFailureWhenTheStoreCannotBeRead()
    {
        ConnectionHarness device;
        device.storage->failReads = true;
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::attemptsExhausted);
        // The cycle ends as "exhausted 3" without a single connection: a failed read counts as the
        // failure of the whole cycle and is not tried again by itself.
        QCOMPARE(device.describedStates(),
                 QStringList({"connecting 1", "exhausted 3: Не удалось запустить подключение: keyring locked"}));
        QVERIFY(!connection.state().error->willRetry());
        QCOMPARE(device.peer.connectionCount(), 0);
    }

    void failedTokenWriteIsAFailedAttempt()
    {
        ConnectionHarness device;
        device.storage->failWrites = true;
        answerHandshakes(device.peer);
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::waitingForAutomaticRetry);
        QCOMPARE(connection.state().error->message(), connectFailure + QStringLiteral("keyring full"));
        // The store has to work again before the retry delay ends, so this follows directly on
        // seeing the waiting phase. The second attempt can then save its token and connect.
        device.storage->failWrites = false;
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::connected);
        QVERIFY(!device.peer.socket(0).isValid()); // the first connection was closed
    }

    void lostConnectionStartsExactlyOneNewCycle()
    {
        ConnectionHarness device;
        answerHandshakes(device.peer);
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::connected);
        device.states.clear();

        // abort() drops the socket without a closing handshake. Both signals that follow on the
        // client must lead to one cycle together, so the 200 ms wait below gives a second one time
        // to show up.
        device.peer.socket(0).abort(); // the client sees an error and then the end
        QTRY_COMPARE(device.peer.connectionCount(), 2);
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::connected);
        QTest::qWait(200);
        QCOMPARE(device.peer.connectionCount(), 2);
        QCOMPARE(device.describedStates(), QStringList({"connecting 1", "connected " + deviceUid}));
        // The token issued at the first registration is used again.
        QCOMPARE(device.peer.framesOf(1), QStringList({authenticateFrame(QStringLiteral("issued-token"))}));
    }

    // A connection dropped again and again right after its handshake (another copy with the
    // same token) must not make the device reconnect at once forever; one that lasted a while
    // is followed by an immediate reconnect, however often it happens.
    void repeatedQuickDropsBackOff_data()
    {
        QTest::addColumn<int>("closeAfterMs"); // after the handshake answer
        QTest::addColumn<int>("connections");  // how many the test watches
        QTest::addColumn<QStringList>("pauses"); // "<pause> after <connections so far>"
        // A pause is half the full value plus jitter times the other half. With 0.5, a base of 100
        // ms gives 50 + 25 = 75; doubling gives 150 and 300; the next step, 800, is capped at 400
        // and gives 300 again. The first drop has no pause, so the list starts after two
        // connections.
        QTest::newRow("dropped at once") << 0 << 6 << QStringList({"75 after 2", "150 after 3", "300 after 4", "300 after 5"});
        // 2500 ms is longer than the 1 s below which a connection counts as quickly dropped, so
        // the count does not build up and no pause is published.
        QTest::newRow("dropped after a while") << 2500 << 3 << QStringList();
    }

    void repeatedQuickDropsBackOff()
    {
        QFETCH(int, closeAfterMs);
        QFETCH(int, connections);
        QFETCH(QStringList, pauses);
        ConnectionHarness device;
        device.container.overrideWithValue(reconnectBackoffProvider, ReconnectBackoff{1s, 100ms, 400ms});
        // A fixed jitter makes the pauses exact numbers that can be compared.
        device.container.overrideWithValue(reconnectJitterProvider, std::function<double()>([] { return 0.5; }));
        // The last connection is kept, so the test ends on a settled state.
        device.peer.onFrame = [closeAfterMs, connections](int connection, QWebSocket &socket, const QString &frame) {
            socket.sendTextMessage(frame == registerFrame ? identityFrame(deviceUid, QStringLiteral("issued-token")) : readyFrame(deviceUid));
            if (connection < connections - 1) {
                // The socket is the timer's context object, so the callback is dropped if the
                // socket is destroyed first and its reference cannot dangle.
                QTimer::singleShot(closeAfterMs, &socket, [&socket] { socket.close(); });
            }
        };
        ConnectionNotifier &connection = device.start();
        QStringList seen;
        QObject::connect(&connection, &state::NotifierBase::stateChanged, &connection, [&] {
            const ConnectionState &state = connection.state();
            if (state.error && state.error->pause()) {
                // The connection count is taken when the pause is published, which ties each pause
                // to the drop that caused it.
                seen << QStringLiteral("%1 after %2").arg(state.error->pause()->count()).arg(device.peer.connectionCount());
                QCOMPARE(state.phase, ConnectionPhase::waitingForAutomaticRetry);
                QVERIFY(state.error->message().startsWith(QStringLiteral("Соединение с сервером обрывается сразу после подключения")));
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(device.peer.connectionCount() == connections && connection.state().phase == ConnectionPhase::connected,
                                 30000);
        // The listener writes to seen, which is destroyed before device. Disposing here ends the
        // notifier while the list still exists and fixes its content before the comparison.
        device.container.dispose();
        QCOMPARE(seen, pauses);
    }

    void pauseGrowsWithJitterUpToTheCap_data()
    {
        QTest::addColumn<int>("quickDrops");
        QTest::addColumn<double>("jitter");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("first drop: at once") << 1 << 0.9 << 0;
        QTest::newRow("second, least") << 2 << 0.0 << 500;
        // Base 1000 ms: 500 + 0.999 × 500 = 999.5, which is cut to 999 and not rounded up.
        QTest::newRow("second, most") << 2 << 0.999 << 999;
        QTest::newRow("third") << 3 << 0.0 << 1000;
        QTest::newRow("seventh, below the cap") << 7 << 1.0 << 32000;
        // The pause doubles from the second drop on: the seventh gives 1000 × 2^5 = 32000, the
        // eighth would give 64000 and is capped at 60000. Jitter applies after the cap, so the
        // least value is 30000.
        QTest::newRow("eighth, capped") << 8 << 1.0 << 60000;
        QTest::newRow("eighth, capped, least") << 8 << 0.0 << 30000;
        // Doubling 998 times would overflow any integer type, so the cap must hold for very large
        // counts too: 30000 + 0.5 × 30000 = 45000.
        QTest::newRow("thousandth, capped") << 1000 << 0.5 << 45000;
    }

    void pauseGrowsWithJitterUpToTheCap()
    {
        QFETCH(int, quickDrops);
        QFETCH(double, jitter);
        QFETCH(int, pauseMs);
        state::Container container;
        QCOMPARE(reconnectPause(container.read(reconnectBackoffProvider), quickDrops, jitter), std::chrono::milliseconds(pauseMs));
    }

    void disposalDuringTheWaitEndsEverything()
    {
        auto device = std::make_unique<ConnectionHarness>();
        device->container.overrideWithValue(connectionRetryDelayProvider, std::chrono::milliseconds(5s));
        device->peer.onFrame = [](int, QWebSocket &socket, const QString &) { socket.close(); };
        ConnectionNotifier &connection = device->start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::waitingForAutomaticRetry);
        const qsizetype published = device->states.size();
        device->container.dispose();
        // Compared before the event loop runs again, so disposal itself must not publish a state,
        // not even a final one.
        QCOMPARE(device->states.size(), published);
        QTest::qWait(100);
        QCOMPARE(device->peer.connectionCount(), 1);
    }

    void lateHandshakeAnswerIsIgnored()
    {
        ConnectionHarness device;
        device.peer.onFrame = [](int connection, QWebSocket &socket, const QString &) {
            if (connection == 0) {
                // The answer is timed to come after the handshake wait has given up on this
                // connection. If it were still accepted, the phase would leave waiting and "write
                // late" would join the log.
                QTimer::singleShot(350ms, &socket, [&socket] { socket.sendTextMessage(identityFrame(deviceUid, QStringLiteral("late"))); });
            }
        };
        // The delay must outlast the 200 ms look below; with a shorter one the next attempt would
        // change the phase for a reason of its own.
        device.container.overrideWithValue(connectionRetryDelayProvider, std::chrono::milliseconds(500ms));
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE(connection.state().phase, ConnectionPhase::waitingForAutomaticRetry);
        QTest::qWait(200);
        QCOMPARE(connection.state().phase, ConnectionPhase::waitingForAutomaticRetry);
        QCOMPARE(device.storage->operations, QStringList({"read"}));
    }
};

// Runs the tests under a QCoreApplication, which gives sockets and timers their event loop without
// needing a display.
QTEST_GUILESS_MAIN(ConnectionCycleTest)
#include "connection_cycle_test.moc"

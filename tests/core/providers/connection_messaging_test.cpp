/*
 * Checks message traffic on an authorized connection: how incoming frames reach the three streams,
 * which outgoing messages are refused before sending, and how a wait for an acknowledgement ends.
 * Before each test init() connects a fresh device, so the handshake is already frame 0 of
 * connection 0 and a message sent by a test becomes frame 1. Sends are started without blocking
 * and leave their result in a shared outcome, which the tests poll while the event loop runs.
 * Listener counts on the streams show whether a finished wait has cleaned up after itself.
 */
#include "core/wire/frame_decoding.h"
#include "core/wire/protocol.h"
#include "core/wire/traffic_messages.h"
#include "core/text.h"
#include "support/connection_harness.h"
#include "support/task_outcome.h"

#include <QTest>

using namespace zantrel;
using namespace zantrel::wire;
using namespace zantrel::test;
using namespace std::chrono_literals;

namespace {

using Outcome = std::shared_ptr<TaskOutcome<RelayDelivery>>;

// Starts the wait and returns at once, so a test can run several sends side by side or break the
// connection while one is pending.
Outcome send(ConnectionNotifier &connection, const QString &id, const QString &to = otherUid)
{
    return startCollecting(connection.sendRelayMessageAndWait(id, Json{{"qr_code", "Код"}}, to));
}

// Gives an empty text for an outcome without a failure, which is how the tests check for success.
QString failureOf(const Outcome &outcome)
{
    return failureText(outcome->failure);
}

// Built through Json, so the id is escaped properly, unlike the frames below that are filled in
// with arg().
QString deliveredFrame(const QString &id)
{
    return QString::fromStdString(Json{{"type", "relay.delivered"}, {"id", id.toStdString()}}.dump());
}

} // namespace

class ConnectionMessagingTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ConnectionHarness> m_device;
    // Not owned: it points at the notifier that start() returned from m_device, so it is valid no
    // longer than the harness.
    ConnectionNotifier *m_connection = nullptr;

    // Connection 0 is the one opened in init(); after a reconnect this would still give the old
    // socket.
    QWebSocket &peerSocket() { return m_device->peer.socket(0); }

private Q_SLOTS:
    void init()
    {
        m_device = std::make_unique<ConnectionHarness>();
        answerHandshakes(m_device->peer);
        m_connection = &m_device->start();
        // Messages are refused until the handshake is done, so no test may begin before this
        // phase.
        QTRY_COMPARE(m_connection->state().phase, ConnectionPhase::connected);
    }

    void cleanup()
    {
        // Cleared first, so the pointer does not outlive the harness it points into.
        m_connection = nullptr;
        m_device.reset();
    }

    void dispatchesServerFramesToTheirStreams()
    {
        QList<RelayMessage> messages;
        QStringList deliveries;
        QStringList errors;
        auto m = m_connection->messages().listen([&](const RelayMessage &message) { messages << message; });
        auto d = m_connection->deliveries().listen([&](const RelayDelivery &delivery) { deliveries << delivery.id; });
        auto e = m_connection->backendErrors().listen([&](const RelayBackendError &error) { errors << error.text(); });

        // Seven frames go out in a fixed order, usable ones mixed with bad ones. The good message
        // m3 comes last: its arrival proves that the bad frames before it did not stop the stream.
        peerSocket().sendTextMessage(QStringLiteral(R"({"type":"relay.message","id":"m1","from":"%1","payload":{"qr_code":" x "}})").arg(otherUid));
        peerSocket().sendBinaryMessage(deliveredFrame(QStringLiteral("scan-1")).toUtf8());
        peerSocket().sendTextMessage(errorFrame(QStringLiteral("receiver_offline"), QStringLiteral("Получатель не в сети"), QStringLiteral("scan-2")));
        peerSocket().sendTextMessage(QStringLiteral(R"({"type":"relay.message","id":"m2","from":"bob"})"));
        peerSocket().sendTextMessage(readyFrame(deviceUid));
        peerSocket().sendBinaryMessage(QByteArray("\xFF\xFE"));
        peerSocket().sendTextMessage(QStringLiteral(R"({"type":"relay.message","id":"m3","from":"%1"})").arg(otherUid));

        // Two of the three messages are valid, since "bob" is no UUID. The four errors are the
        // server's own, the bad sender, the unexpected relay.ready and the broken UTF-8, so local
        // complaints share the stream with server errors.
        QTRY_COMPARE(messages.size(), 2);
        QTRY_COMPARE(errors.size(), 4);
        QCOMPARE(messages[0].id, QStringLiteral("m1"));
        // The spaces around x are still there: payload text is passed on untouched. The message
        // without a payload yields nullopt and not an empty object.
        QCOMPARE(messages[0].payload->dump(), std::string(R"({"qr_code":" x "})"));
        QCOMPARE(messages[1].payload, std::nullopt);
        QCOMPARE(deliveries, QStringList({"scan-1"}));
        QCOMPARE(errors[0], QStringLiteral("receiver_offline: Получатель не в сети"));
        QCOMPARE(errors[1], QStringLiteral("invalid_server_message: Format error: from не является корректным UUID"));
        QCOMPARE(errors[2], QStringLiteral("unexpected_message: Неизвестный тип сообщения: relay.ready"));
        QVERIFY2(errors[3].startsWith(QStringLiteral("invalid_server_message: Format error: Malformed UTF-8")), qPrintable(errors[3]));
        // Unusable frames change nothing else: still connected on the same connection.
        QCOMPARE(m_connection->state().phase, ConnectionPhase::connected);
        QCOMPARE(m_device->peer.connectionCount(), 1);
    }

    void sendChecks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("failure"); // empty: sent
        const QString badId = QStringLiteral("Format error: id должен содержать от 1 до 128 символов");
        QTest::newRow("128 units") << QString(128, QLatin1Char('a')) << otherUid << QString();
        // The limit applies to the trimmed id: 130 units come in and 128 remain.
        QTest::newRow("128 units after trimming") << " " + QString(128, QLatin1Char('a')) + " " << otherUid << QString();
        QTest::newRow("129 units") << QString(129, QLatin1Char('a')) << otherUid << badId;
        // Length is counted in UTF-16 units, as QString does: 64 emoji take 128 units and the "a"
        // makes 129, although a reader sees 65 characters.
        QTest::newRow("surrogate pairs count twice") << QStringLiteral("😀").repeated(64) + "a"
                                                     << otherUid << badId;
        QTest::newRow("blank id") << QStringLiteral(" \t ") << otherUid << badId;
        // Braces are a spelling that QUuid itself would parse, so the UID check must be stricter
        // than that.
        QTest::newRow("bad uid") << QStringLiteral("scan-1") << QStringLiteral("{%1}").arg(otherUid)
                                 << QStringLiteral("Format error: UID получателя имеет неверный формат");
        QTest::newRow("id checked first") << QString() << QStringLiteral("nope") << badId;
    }

    void sendChecks()
    {
        QFETCH(QString, id);
        QFETCH(QString, to);
        QFETCH(QString, failure);
        // The receiver is padded with spaces in each row, so the accepted rows also show that the
        // UID is trimmed.
        const auto outcome = send(*m_connection, id, " " + to + " ");
        if (failure.isEmpty()) {
            QTRY_COMPARE(m_device->peer.framesOf(0).size(), 2);
            const Json frame = Json::parse(m_device->peer.framesOf(0).at(1).toStdString());
            QCOMPARE(jsonText(frame["id"]), zantrel::trimmed(id));
            QCOMPARE(jsonText(frame["to"]), otherUid);
        } else {
            QTRY_VERIFY(outcome->done);
            QCOMPARE(failureOf(outcome), failure);
            QTest::qWait(50);
            QCOMPARE(m_device->peer.framesOf(0).size(), 1); // nothing sent
        }
        // An accepted send still waits for its acknowledgement and so keeps one listener. A
        // refused one must leave none behind.
        QCOMPARE(m_connection->deliveries().listenerCount(), failure.isEmpty() ? 1u : 0u);
    }

    void sendsTheExactFrame()
    {
        m_connection->sendRelayMessage(QStringLiteral(" scan-1 "), Json{{"qr_code", " Код\n"}, {"extra", {1, 2}}}, otherUid.toUpper());
        // Id and payload are treated differently: the id is trimmed, while the code keeps its
        // leading space and line break. The receiver's UID keeps its upper case.
        QTRY_COMPARE(m_device->peer.framesOf(0).size(), 2);
        QCOMPARE(m_device->peer.framesOf(0).at(1),
                 QStringLiteral(R"({"type":"relay.send","id":"scan-1","to":"%1","payload":{"qr_code":" Код\n","extra":[1,2]}})")
                     .arg(otherUid.toUpper()));
    }

    // The largest code the relay takes as it is, and more: the relay would end the connection
    // over such a frame, so it is refused here, nothing is written and the connection stays.
    void aMessageOverTheRelaysLimitIsRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<int>("codeBytes");
        QTest::addColumn<QString>("failure"); // empty: sent
        // A relay.message around an empty code, from a UID as long as the receiver's.
        const int envelope = 109;
        // The size checked is that of the relay.message the receiver would get, not of the
        // relay.send frame. With a limit of 65536 and 109 bytes around the code, 65427 bytes of
        // code just fit; 70000 bytes make 70109, the number shown to the user.
        QTest::newRow("at the limit") << int(protocol::maxMessageBytes) - envelope << QString();
        QTest::newRow("one byte over") << int(protocol::maxMessageBytes) - envelope + 1
                                       << QStringLiteral("Код слишком большой: сообщение с ним занимает 65\u00A0537 байт, сервер "
                                                         "принимает не более 65\u00A0536 байт. Код не отправлен.");
        QTest::newRow("a 70 KB paste") << 70000
                                       << QStringLiteral("Код слишком большой: сообщение с ним занимает 70\u00A0109 байт, сервер "
                                                         "принимает не более 65\u00A0536 байт. Код не отправлен.");
    }

    void aMessageOverTheRelaysLimitIsRefusedBeforeAnythingIsSent()
    {
        QFETCH(int, codeBytes);
        QFETCH(QString, failure);
        // "x" takes one byte and needs no JSON escape, so the length of the code equals the bytes
        // it adds.
        const std::string code(codeBytes, 'x');
        const auto outcome = startCollecting(m_connection->sendRelayMessageAndWait(QStringLiteral("scan-1"), Json{{"qr_code", code}}, otherUid));
        if (failure.isEmpty()) {
            QTRY_COMPARE(m_device->peer.framesOf(0).size(), 2);
            const Json sent = Json::parse(m_device->peer.framesOf(0).at(1).toStdString());
            // Wraps the payload that was really sent in the form the receiver gets. An exact match
            // with the limit shows that 109 is right and that the row above tests the true edge.
            QCOMPARE(encodeMessage(R"("scan-1")", otherUid.toStdString(), sent["payload"].dump()).size(),
                     std::size_t(protocol::maxMessageBytes));
            return;
        }
        QTRY_VERIFY(outcome->done);
        QCOMPARE(failureOf(outcome), failure);
        QTest::qWait(50);
        QCOMPARE(m_device->peer.framesOf(0).size(), 1); // nothing sent
        QCOMPARE(m_connection->deliveries().listenerCount(), 0u);
        QCOMPARE(m_connection->state().phase, ConnectionPhase::connected);
        QCOMPARE(m_device->peer.connectionCount(), 1);
    }

    void waitEndsWithItsOwnAcknowledgement()
    {
        // Replacing the handler is fine here because the handshake ended in init(). Ids must match
        // exactly, including case, and the error sent after the acknowledgement must not turn a
        // success into a failure.
        m_device->peer.onFrame = [](int, QWebSocket &socket, const QString &frame) {
            const Json sent = Json::parse(frame.toStdString());
            const QString id = jsonText(sent["id"]);
            // Noise first: another id, the same id in another case, an error without an id.
            socket.sendTextMessage(deliveredFrame(QStringLiteral("other")));
            socket.sendTextMessage(deliveredFrame(id.toUpper()));
            socket.sendTextMessage(errorFrame(QStringLiteral("x"), QStringLiteral("без id")));
            socket.sendTextMessage(deliveredFrame(id));
            socket.sendTextMessage(errorFrame(QStringLiteral("late"), QStringLiteral("после подтверждения"), id));
        };
        const auto first = send(*m_connection, QStringLiteral("scan-a"));
        // Both waits run at once on the same streams, so the acknowledgement of one is also noise
        // for the other.
        const auto second = send(*m_connection, QStringLiteral("scan-b"));
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(failureOf(first), QString());
        QCOMPARE(first->value->id, QStringLiteral("scan-a"));
        QCOMPARE(second->value->id, QStringLiteral("scan-b"));
        QCOMPARE(m_connection->deliveries().listenerCount(), 0u);
        QCOMPARE(m_connection->backendErrors().listenerCount(), 0u);
    }

    void waitEndsWithTheServerErrorForItsId()
    {
        m_device->peer.onFrame = [](int, QWebSocket &socket, const QString &) {
            socket.sendTextMessage(errorFrame(QStringLiteral("receiver_offline"), QStringLiteral("Получатель не в сети"), QStringLiteral("scan-1")));
        };
        const auto outcome = send(*m_connection, QStringLiteral("scan-1"));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(failureOf(outcome), QStringLiteral("receiver_offline: Получатель не в сети"));
        QCOMPARE(m_connection->backendErrors().listenerCount(), 0u);
    }

    void waitTimesOut()
    {
        const auto outcome = send(*m_connection, QStringLiteral(" scan-9 "));
        QTRY_VERIFY(outcome->done);
        // The handler from init() does not acknowledge messages, so the time-out ends the wait.
        // The text names the trimmed id, the one that was sent.
        QCOMPARE(failureOf(outcome), QStringLiteral("Сервер не подтвердил доставку сообщения scan-9 вовремя"));
        QCOMPARE(m_connection->deliveries().listenerCount(), 0u);
        QCOMPARE(m_connection->backendErrors().listenerCount(), 0u);
    }

    void notConnectedRefusesAndLeavesNoListener()
    {
        // Must be set before the abort: the device reconnects at once after a first drop, and with
        // the old handler it would be authorized again instead of reaching the waiting phase.
        m_device->peer.onFrame = [](int, QWebSocket &socket, const QString &) { socket.close(); };
        m_device->peer.socket(0).abort();
        QTRY_COMPARE(m_connection->state().phase, ConnectionPhase::waitingForAutomaticRetry);
        const auto outcome = send(*m_connection, QStringLiteral("scan-1"));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(failureOf(outcome), QStringLiteral("WebSocket сейчас не авторизован"));
        QCOMPARE(m_connection->deliveries().listenerCount(), 0u);
        QCOMPARE(m_connection->backendErrors().listenerCount(), 0u);
    }

    void lostConnectionDuringAWaitEndsByTimeOut()
    {
        const auto outcome = send(*m_connection, QStringLiteral("scan-1"));
        // Makes sure the message has left before the connection breaks; otherwise the send could
        // be refused as not authorized.
        QTRY_COMPARE(m_device->peer.framesOf(0).size(), 2);
        m_device->peer.socket(0).abort();
        QTRY_VERIFY(outcome->done);
        // Losing the connection does not end the wait early, and the reconnect does not answer for
        // the lost message, so the caller gets the same failure as with a silent server.
        QCOMPARE(failureOf(outcome), QStringLiteral("Сервер не подтвердил доставку сообщения scan-1 вовремя"));
    }

    void disposalClosesStreams()
    {
        bool ended = false;
        // The second callback runs when the stream ends, which is how a listener learns that the
        // notifier is gone.
        auto listener = m_connection->messages().listen([](const RelayMessage &) {}, [&] { ended = true; });
        const auto outcome = send(*m_connection, QStringLiteral("scan-1"));
        m_device->container.dispose();
        QTRY_VERIFY(ended);
        QTRY_VERIFY(outcome->done); // at once, not by its time-out, touching nothing that is gone
        // The text differs from that of a time-out, which proves that disposal itself ended the
        // wait.
        QCOMPARE(failureOf(outcome), QStringLiteral("Соединение с сервером закрыто до подтверждения доставки сообщения scan-1"));
    }
};

// The tests need an event loop for sockets, timers and coroutines but no window, so a core
// application is enough.
QTEST_GUILESS_MAIN(ConnectionMessagingTest)
#include "connection_messaging_test.moc"

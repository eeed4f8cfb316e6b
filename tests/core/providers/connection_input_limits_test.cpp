// A relay, or anything pretending to be one, must not fill the device's memory: one endless
// frame is refused at its header and the connection dropped with the reason shown.
#include "support/connection_harness.h"
#include "support/raw_relay.h"

#include <QFile>
#include <QTest>

using namespace zantrel;
using namespace zantrel::test;

namespace {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

const QString oversize = QStringLiteral("сервер прислал сообщение больше 1 МиБ, соединение разорвано");

} // namespace

class ConnectionInputLimitsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endlessFrameIsRefused_data()
    {
        QTest::addColumn<bool>("afterHandshake");
        QTest::addColumn<QString>("shown");
        QTest::newRow("as the handshake answer") << false << QStringLiteral("Не удалось подключиться к серверу: ") + oversize;
        QTest::newRow("on an authorized connection") << true << QStringLiteral("Соединение с сервером прервано: ") + oversize;
    }

    void endlessFrameIsRefused()
    {
        QFETCH(bool, afterHandshake);
        QFETCH(QString, shown);
        // The handshake wait is long enough that only the refusal can end the attempt.
        ConnectionHarness device(ConnectionTimeouts{std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(1),
                                                    std::chrono::seconds(1)});
        RawRelay peer(RawRelay::Behaviour::hugeFrameAsAnswer,
                     afterHandshake ? identityFrame(deviceUid, QStringLiteral("issued-token")).toUtf8() : QByteArray());
        device.container.overrideWithValue(webSocketConnectorProvider, platform::WebSocketConnector([url = peer.url()](const QUrl &) {
                                               return platform::makeWebSocketConnector()(url);
                                           }));
        // Long enough to watch the first refusal settle before another attempt begins.
        device.container.overrideWithValue(connectionRetryDelayProvider, std::chrono::milliseconds(std::chrono::seconds(30)));
        device.container.overrideWithValue(reconnectBackoffProvider, ReconnectBackoff{std::chrono::seconds(10), std::chrono::seconds(30),
                                                                                       std::chrono::seconds(60)});
        const qint64 before = residentKiB();
        ConnectionNotifier &connection = device.start();

        QTRY_VERIFY_WITH_TIMEOUT(connection.state().phase == ConnectionPhase::waitingForAutomaticRetry, 30000);
        QCOMPARE(connection.state().error->message(), shown);
        QCOMPARE(device.describedStates().contains("connected " + deviceUid), afterHandshake);
        // Whatever the peer still pushes must go nowhere.
        QTest::qWait(1000);
        const qint64 grown = residentKiB() - before;
        QVERIFY2(grown < 8 * 1024, qPrintable(QStringLiteral("resident size grew by %1 KiB").arg(grown)));
        QVERIFY2(peer.hugePayloadSent() < RawRelay::hugeFrameLength / 10,
                 qPrintable(QStringLiteral("the peer got %1 bytes of the frame away").arg(peer.hugePayloadSent())));
        QCOMPARE(peer.connectionCount(), 1);
    }
};

QTEST_GUILESS_MAIN(ConnectionInputLimitsTest)
#include "connection_input_limits_test.moc"

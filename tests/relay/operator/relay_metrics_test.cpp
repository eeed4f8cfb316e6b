/*
 * Starts a real relay process, drives it with device clients and reads the effects back through
 * its HTTP health and metrics endpoint. Each case follows the same path: init starts the relay,
 * clients connect, register and send, value fetches single samples, and cleanup stops the process.
 * Counters are read only after the matching answers have arrived, because the relay works in a
 * process of its own.
 */
#include "support/http_get.h"
#include "support/relay_client.h"
#include "support/relay_process.h"

#include <QTest>

#include <memory>

using zantrel::wire::Json;
using zantrel::test::HttpAnswer;
using zantrel::test::RelayClient;
using zantrel::test::RelayProcess;
using zantrel::test::sendFrame;

namespace {

// Bounds both a single HTTP request and the wait for a gauge to fall.
constexpr int answerTimeoutMs = 10'000;
// A well-formed identifier that no case registers, used to provoke the unknown_receiver error.
const QString unknownUid = QStringLiteral("00000000-0000-4000-8000-000000000000");

} // namespace

// The operator's endpoint of a real relay process: each case starts a relay of its own, so
// every counter starts at zero.
class RelayMetricsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. The setting has to be made
    // before start, and port 0 lets the system choose a free port, which metricsPort then reports.
    void init()
    {
        m_relay = std::make_unique<RelayProcess>();
        m_relay->setSetting("metrics", Json{{"listen_address", "127.0.0.1"}, {"port", 0}});
        QVERIFY2(m_relay->start(), qPrintable(m_relay->stderrText()));
        QVERIFY2(m_relay->metricsPort() != 0, qPrintable(m_relay->stderrText()));
    }

    // The result of stop is checked as well, so a relay that does not stop properly fails the
    // case.
    void cleanup() { QVERIFY2(m_relay->stop(), qPrintable(m_relay->stderrText())); }

    // The body column is a regular expression. The health rows are anchored and match the whole
    // answer, while the others only need to occur somewhere in it.
    void pathsAnswer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("body");
        QTest::newRow("health") << "/healthz" << 200 << "text/plain; charset=utf-8" << "^ok\\n$";
        QTest::newRow("metrics") << "/metrics" << 200 << "text/plain; version=0.0.4; charset=utf-8"
                                 << "# TYPE zantrel_relay_open_connections gauge\\n";
        QTest::newRow("query ignored") << "/healthz?probe=1" << 200 << "text/plain; charset=utf-8" << "^ok\\n$";
        QTest::newRow("relay path is not served here") << "/api/v1/ws" << 404 << "text/plain; charset=utf-8" << "not found";
        QTest::newRow("unknown path") << "/metrics/extra" << 404 << "text/plain; charset=utf-8" << "not found";
    }

    void pathsAnswer()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QString, body);
        const HttpAnswer answer = get(path);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.contentType, contentType);
        QVERIFY2(answer.body.contains(QRegularExpression(body)), qPrintable(answer.body));
    }

    // The expected numbers build on each other, so a step added in between changes the later ones.
    void countsWhatTheRelayDoes()
    {
        RelayClient source(*m_relay);
        RelayClient receiver(*m_relay);
        QVERIFY(source.open() && receiver.open());
        const auto sourceIdentity = source.registerDevice();
        const auto receiverIdentity = receiver.registerDevice();
        QVERIFY(sourceIdentity && receiverIdentity);
        // The HTTP request that fetches the sample is not among the two open connections.
        QCOMPARE(value("zantrel_relay_open_connections"), 2);
        QCOMPARE(value("zantrel_relay_authenticated_devices"), 2);
        QCOMPARE(value("zantrel_relay_registrations_total"), 2);
        QCOMPARE(value("zantrel_relay_messages_relayed_total"), 0);

        source.send(sendFrame("scan-1", receiverIdentity->uid));
        const auto message = receiver.next();
        QVERIFY(message && message->value("type", "") == "relay.message");
        // Both the delivery and the acknowledgement are awaited before the counter is read,
        // otherwise it might still show 0.
        const auto acknowledgement = source.next();
        QVERIFY(acknowledgement && acknowledgement->value("type", "") == "relay.delivered");
        QCOMPARE(value("zantrel_relay_messages_relayed_total"), 1);

        source.send(sendFrame("scan-2", unknownUid));
        source.send(sendFrame("scan-3", unknownUid));
        source.send(Json{{"type", "relay.ping"}});
        // Three bad frames give three errors. Taking all of them first makes the counts final: two
        // for the unknown receiver and one for the unknown type.
        for (int i = 0; i < 3; ++i) {
            const auto error = source.next();
            QVERIFY(error && error->value("type", "") == "relay.error");
        }
        QCOMPARE(value(R"(zantrel_relay_errors_total{code="unknown_receiver"})"), 2);
        QCOMPARE(value(R"(zantrel_relay_errors_total{code="unknown_type"})"), 1);
        // Frames that failed must not count as relayed.
        QCOMPARE(value("zantrel_relay_messages_relayed_total"), 1);

        // A connection to a path the relay does not serve is refused and counted.
        RelayClient lost(*m_relay);
        QVERIFY(!lost.open(QStringLiteral("/elsewhere")));
        QCOMPARE(value("zantrel_relay_refused_connections_total"), 1);
    }

    void gaugesFallWhenDevicesLeave()
    {
        {
            // The client lives only in this block, and its destruction ends the connection.
            RelayClient device(*m_relay);
            QVERIFY(device.open());
            QVERIFY(device.registerDevice());
            QCOMPARE(value("zantrel_relay_authenticated_devices"), 1);
        }
        // The relay learns of the closed connection on its own time.
        QVERIFY(QTest::qWaitFor([&] { return value("zantrel_relay_open_connections") == 0; }, answerTimeoutMs));
        QCOMPARE(value("zantrel_relay_authenticated_devices"), 0);
        // Unlike the gauges, a total keeps its value after the device has left.
        QCOMPARE(value("zantrel_relay_registrations_total"), 1);
    }

private:
    HttpAnswer get(const QString &path) const
    {
        return zantrel::test::httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_relay->metricsPort()).arg(path)), answerTimeoutMs);
    }

    // Every call fetches the sample anew, so it can be polled. Labels are part of the sample name.
    qint64 value(const QString &sample) { return zantrel::test::metricsSample(m_relay->metricsPort(), sample); }

    // Replaced in init, so no process state passes from one case to the next.
    std::unique_ptr<RelayProcess> m_relay;
};

QTEST_GUILESS_MAIN(RelayMetricsTest)
#include "relay_metrics_test.moc"

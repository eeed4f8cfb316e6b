/*
 * Checks how JSON text becomes a relay configuration: defaults, explicit values, derived limits,
 * the optional metrics section and the messages for bad input. Most cases call parseRelayConfig on
 * text built in place, and the last one calls loadRelayConfig on a path that does not exist.
 * Rejections are expected as ConfigError, and only a part of the message is compared. Slots ending
 * in _data supply rows to the slot of the same name without that ending.
 */
#include "operator/relay_config.h"

#include <QTest>

using namespace zantrel::relayserver;

class RelayConfigTest : public QObject
{
    Q_OBJECT

private slots:
    // Gives only the two required settings; the other values compared are the parser's defaults.
    void onlyTheTlsFilesAreRequired()
    {
        const RelayConfig config
            = parseRelayConfig(R"({"certificate_chain_file":"chain.pem","private_key_file":"key.pem"})");
        QCOMPARE(config.listenAddress, "127.0.0.1");
        QCOMPARE(config.port, 8443);
        QCOMPARE(config.certificateChainFile.string(), "chain.pem");
        QCOMPARE(config.privateKeyFile.string(), "key.pem");
        QCOMPARE(config.databaseFile.string(), "zantrel-relay.sqlite3");
        QCOMPARE(config.limits.maxMessageBytes, 65536U);
        QCOMPARE(config.limits.handshakeTimeout, std::chrono::seconds(10));
    }

    // Sets each key to a value that the parser's checks allow together: the queue of 8192 bytes is
    // larger than a message of 4096, and the share of 4 is below the 10 connections.
    void everySettingIsRead()
    {
        const RelayConfig config = parseRelayConfig(R"({
            "listen_address": "::", "port": 0, "certificate_chain_file": "c", "private_key_file": "k",
            "database_file": "/var/lib/zantrel-relay/relay.sqlite3", "threads": 2,
            "limits": {"max_message_bytes": 4096, "handshake_timeout_ms": 250, "ping_interval_ms": 100,
                       "messages_per_second": 0.5, "message_burst": 3, "max_connections": 10,
                       "max_queued_bytes": 8192, "max_unauthenticated_connections": 4,
                       "max_unauthenticated_per_address": 2, "registrations_per_minute_per_address": 0.5,
                       "registration_burst_per_address": 6, "registrations_per_second": 2,
                       "registration_burst": 7, "max_devices": 500},
            "device_idle_expiry_days": 90})");
        QCOMPARE(config.listenAddress, "::");
        // An explicit 0 must survive and not be replaced by the default 8443.
        QCOMPARE(config.port, 0);
        QCOMPARE(config.databaseFile.string(), "/var/lib/zantrel-relay/relay.sqlite3");
        QCOMPARE(config.threads, 2U);
        QCOMPARE(config.limits.maxMessageBytes, 4096U);
        // The JSON carries plain milliseconds, which the parser turns into a chrono duration.
        QCOMPARE(config.limits.handshakeTimeout, std::chrono::milliseconds(250));
        QCOMPARE(config.limits.pingInterval, std::chrono::milliseconds(100));
        QCOMPARE(config.limits.messagesPerSecond, 0.5);
        QCOMPARE(config.limits.messageBurst, 3.0);
        QCOMPARE(config.limits.maxConnections, 10U);
        QCOMPARE(config.limits.maxQueuedBytes, 8192U);
        QCOMPARE(config.limits.maxUnauthenticatedConnections, 4U);
        QCOMPARE(config.limits.maxUnauthenticatedPerAddress, 2U);
        QCOMPARE(config.limits.registrationsPerMinutePerAddress, 0.5);
        QCOMPARE(config.limits.registrationBurstPerAddress, 6.0);
        QCOMPARE(config.limits.registrationsPerSecond, 2.0);
        QCOMPARE(config.limits.registrationBurst, 7.0);
        QCOMPARE(config.limits.maxDevices, 500U);
        QCOMPARE(config.deviceIdleExpiryDays, 90U);
    }

    // Half of the connection limit is left to connections still in their handshake.
    void unauthenticatedShareFollowsTheConnectionLimit()
    {
        // Only max_connections is given, so the share is derived: 30 / 2 = 15. The second document
        // sets no limits and shows the share that goes with the default connection limit.
        const RelayConfig config = parseRelayConfig(
            R"({"certificate_chain_file":"c","private_key_file":"k","limits":{"max_connections":30}})");
        QCOMPARE(config.limits.maxUnauthenticatedConnections, 15U);
        QCOMPARE(parseRelayConfig(R"({"certificate_chain_file":"c","private_key_file":"k"})").limits.maxUnauthenticatedConnections,
                 10'000U);
    }

    void metricsAreOffUnlessAsked_data()
    {
        QTest::addColumn<QString>("metrics");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        // The empty text stands for a missing key and -1 for no endpoint at all.
        QTest::newRow("absent") << "" << "" << -1;
        QTest::newRow("empty object") << "{}" << "127.0.0.1" << 9464;
        QTest::newRow("IPv6 loopback") << R"({"listen_address":"::1","port":9100})" << "::1" << 9100;
        QTest::newRow("any loopback address") << R"({"listen_address":"127.0.0.2"})" << "127.0.0.2" << 9464;
    }

    void metricsAreOffUnlessAsked()
    {
        QFETCH(QString, metrics);
        QFETCH(QString, address);
        QFETCH(int, port);
        const QString files = QStringLiteral(R"("certificate_chain_file":"c","private_key_file":"k")");
        // The metrics key is added only for a non-empty cell. For "{}" the document gains
        // ,"metrics":{} after the two files.
        const QString text = metrics.isEmpty() ? u'{' + files + u'}' : QStringLiteral("{%1,\"metrics\":%2}").arg(files, metrics);
        const RelayConfig config = parseRelayConfig(text.toStdString());
        // Port -1 makes the right side false, so the absent row requires an empty optional. The
        // other rows require a value.
        QCOMPARE(config.metrics.has_value(), port >= 0);
        if (config.metrics) {
            QCOMPARE(QString::fromStdString(config.metrics->address), address);
            QCOMPARE(int(config.metrics->port), port);
        }
    }

    // Rows hold either a complete document or bare members without the outer braces;
    // mistakesAreNamed tells them apart by the first character.
    void mistakesAreNamed_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << "{" << "not valid JSON";
        QTest::newRow("not an object") << "[]" << "must be a JSON object";
        // Naming a "_file" setting suppresses the default files, so the certificate really is
        // missing.
        QTest::newRow("no certificate") << R"("private_key_file":"k")" << "\"certificate_chain_file\" is required";
        QTest::newRow("empty key path") << R"("certificate_chain_file":"c","private_key_file":"")"
                                        << "\"private_key_file\" must be a non-empty string";
        QTest::newRow("misspelt setting") << R"("prot":8443)" << "unknown setting \"prot\"";
        QTest::newRow("misspelt limit") << R"("limits":{"max_message_size":1})"
                                        << "unknown setting \"limits.max_message_size\"";
        QTest::newRow("host name as address") << R"("listen_address":"localhost")" << "\"listen_address\"";
        // 70000 does not fit into 16 bits and has to be refused, not cut down to 4464.
        QTest::newRow("port out of range") << R"("port":70000)" << "\"port\" must be between 0 and 65535";
        QTest::newRow("port as text") << R"("port":"8443")" << "\"port\" must be a number";
        QTest::newRow("fractional port") << R"("port":80.5)" << "\"port\" must be a number";
        QTest::newRow("zero timeout") << R"("limits":{"handshake_timeout_ms":0})" << "\"handshake_timeout_ms\"";
        // One message may take 65536 bytes, which a queue of 1024 could not hold.
        QTest::newRow("queue smaller than a message")
            << R"("limits":{"max_message_bytes":65536,"max_queued_bytes":1024})" << "\"max_queued_bytes\"";
        QTest::newRow("negative rate") << R"("limits":{"messages_per_second":-1})" << "\"messages_per_second\"";
        // 11 is one more than the 10 connections allowed in the same document, and the message
        // quotes that 10 as the bound.
        QTest::newRow("handshake share over the limit")
            << R"("limits":{"max_connections":10,"max_unauthenticated_connections":11})"
            << "\"max_unauthenticated_connections\" must be between 1 and 10";
        // Zero is refused although fractions such as 0.5 are valid for other rates.
        QTest::newRow("no registrations at all") << R"("limits":{"registrations_per_second":0})"
                                                 << "\"registrations_per_second\"";
        QTest::newRow("metrics on all addresses") << R"("metrics":{"listen_address":"::"})"
                                                  << "\"metrics.listen_address\" must be a loopback address";
        // The message repeats the refused address, so the operator can see which value was read.
        QTest::newRow("metrics on a LAN address") << R"("metrics":{"listen_address":"192.168.1.5","port":9464})"
                                                  << "must be a loopback address, not \"192.168.1.5\"";
        QTest::newRow("metrics as a port number") << R"("metrics":9464)" << "\"metrics\" must be an object";
        QTest::newRow("misspelt metrics setting") << R"("metrics":{"address":"127.0.0.1"})"
                                                  << "unknown setting \"metrics.address\"";
    }

    void mistakesAreNamed()
    {
        QFETCH(QString, settings);
        QFETCH(QString, reason);
        QString text = settings;
        // Whole documents go to the parser unchanged. Other cells are wrapped, with the two
        // required files put in front unless the cell names a file itself; without them the parser
        // could complain about a missing file and not about the mistake under test.
        if (!settings.startsWith(u'{') && !settings.startsWith(u'[')) {
            const QString files = QStringLiteral(R"("certificate_chain_file":"c","private_key_file":"k")");
            text = settings.contains(u"_file") ? u'{' + settings + u'}' : u'{' + files + u',' + settings + u'}';
        }
        try {
            [[maybe_unused]] const auto config = parseRelayConfig(text.toStdString());
            // If parsing succeeds, this records the failure and returns.
            QFAIL("accepted");
        } catch (const ConfigError &e) {
            // The second argument shows the whole message when the expected part is not in it.
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
    }

    // The path must appear in the message, since the error is otherwise hard to trace to a file.
    void unreadableFileIsNamed()
    {
        try {
            [[maybe_unused]] const auto config = loadRelayConfig("/nonexistent/relay.json");
            QFAIL("accepted");
        } catch (const ConfigError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(u"/nonexistent/relay.json"), e.what());
        }
    }
};

// Generates main with a core application only. The moc output included next holds the meta-object
// code through which Qt Test finds the slots.
QTEST_GUILESS_MAIN(RelayConfigTest)
#include "relay_config_test.moc"

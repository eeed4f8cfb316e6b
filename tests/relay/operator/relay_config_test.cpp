/*
 * Feeds JSON text to the relay's configuration parser and compares the result field by field, from
 * the smallest accepted document to one that sets every limit, and then cluster settings. Bad
 * input must end in a ConfigError whose message contains the text a row expects, so these cases
 * also pin the wording an operator sees. The tests share no state: each builds its own document
 * and parses it once or more. Table tests come in pairs, where the slot ending in _data fills the
 * rows and Qt Test runs its partner once for each row.
 */
#include "operator/relay_config.h"

#include <QTest>

using namespace zantrel::relayserver;

class RelayConfigTest : public QObject
{
    Q_OBJECT

private slots:
    // The two TLS file names come from the document and everything else compared here is a
    // default, so changing a default in the parser must be matched here.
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
        // Durations compare by length and not by unit, so ten seconds matches whatever chrono unit
        // the field uses.
        QCOMPARE(config.limits.handshakeTimeout, std::chrono::seconds(10));
    }

    // The numbers have to satisfy the parser's cross checks: 8192 queued bytes hold at least one
    // message of 4096, and 4 unauthenticated connections fit into 10. Changing one side of such a
    // pair can turn this into a rejected document.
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
        // Zero is inside the accepted range of 0 to 65535 and must not be taken for an absent
        // port, which would give 8443.
        QCOMPARE(config.port, 0);
        QCOMPARE(config.databaseFile.string(), "/var/lib/zantrel-relay/relay.sqlite3");
        QCOMPARE(config.threads, 2U);
        QCOMPARE(config.limits.maxMessageBytes, 4096U);
        QCOMPARE(config.limits.handshakeTimeout, std::chrono::milliseconds(250));
        QCOMPARE(config.limits.pingInterval, std::chrono::milliseconds(100));
        // Rates may be fractions, unlike the port, where 80.5 is refused.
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
        // 30 allowed connections give 30 / 2 = 15 when the share is not set. An explicit share
        // replaces the derived one, as the 4 of 10 in everySettingIsRead shows.
        const RelayConfig config = parseRelayConfig(
            R"({"certificate_chain_file":"c","private_key_file":"k","limits":{"max_connections":30}})");
        QCOMPARE(config.limits.maxUnauthenticatedConnections, 15U);
        QCOMPARE(parseRelayConfig(R"({"certificate_chain_file":"c","private_key_file":"k"})").limits.maxUnauthenticatedConnections,
                 10'000U);
    }

    // The metrics column holds the JSON value of that setting, and an empty string means the key
    // is left out altogether. Port -1 marks the row that expects no metrics endpoint.
    void metricsAreOffUnlessAsked_data()
    {
        QTest::addColumn<QString>("metrics");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("absent") << "" << "" << -1;
        // An empty object is enough to turn metrics on, with the default address and port.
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
        // An empty cell gives a document with the two files only, while "{}" gives one that ends
        // in ,"metrics":{}}. That keeps absent and empty apart.
        const QString text = metrics.isEmpty() ? u'{' + files + u'}' : QStringLiteral("{%1,\"metrics\":%2}").arg(files, metrics);
        const RelayConfig config = parseRelayConfig(text.toStdString());
        QCOMPARE(config.metrics.has_value(), port >= 0);
        // The row without metrics has nothing to dereference, so address and port are compared
        // only when the optional holds a value.
        if (config.metrics) {
            QCOMPARE(QString::fromStdString(config.metrics->address), address);
            QCOMPARE(int(config.metrics->port), port);
        }
    }

    // A settings cell is either a whole document, when it starts with a brace or bracket, or a
    // list of members that the test wraps in braces. The reason is a part of the expected message,
    // not all of it.
    void mistakesAreNamed_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << "{" << "not valid JSON";
        QTest::newRow("not an object") << "[]" << "must be a JSON object";
        // The text "_file" in the cell keeps the test from adding the usual two files, which would
        // supply the missing certificate.
        QTest::newRow("no certificate") << R"("private_key_file":"k")" << "\"certificate_chain_file\" is required";
        QTest::newRow("empty key path") << R"("certificate_chain_file":"c","private_key_file":"")"
                                        << "\"private_key_file\" must be a non-empty string";
        QTest::newRow("misspelt setting") << R"("prot":8443)" << "unknown setting \"prot\"";
        QTest::newRow("misspelt limit") << R"("limits":{"max_message_size":1})"
                                        << "unknown setting \"limits.max_message_size\"";
        QTest::newRow("host name as address") << R"("listen_address":"localhost")" << "\"listen_address\"";
        // The value must be refused before it is narrowed to 16 bits, where 70000 would turn into
        // 4464.
        QTest::newRow("port out of range") << R"("port":70000)" << "\"port\" must be between 0 and 65535";
        QTest::newRow("port as text") << R"("port":"8443")" << "\"port\" must be a number";
        // A fraction gets the same message as text; it is not rounded to 80.
        QTest::newRow("fractional port") << R"("port":80.5)" << "\"port\" must be a number";
        QTest::newRow("zero timeout") << R"("limits":{"handshake_timeout_ms":0})" << "\"handshake_timeout_ms\"";
        // A queue of 1024 bytes could never hold one message of the permitted 65536, so the two
        // limits are checked against each other.
        QTest::newRow("queue smaller than a message")
            << R"("limits":{"max_message_bytes":65536,"max_queued_bytes":1024})" << "\"max_queued_bytes\"";
        QTest::newRow("negative rate") << R"("limits":{"messages_per_second":-1})" << "\"messages_per_second\"";
        // The upper bound in the message is the configured max_connections, here 10, and not a
        // fixed number.
        QTest::newRow("handshake share over the limit")
            << R"("limits":{"max_connections":10,"max_unauthenticated_connections":11})"
            << "\"max_unauthenticated_connections\" must be between 1 and 10";
        QTest::newRow("no registrations at all") << R"("limits":{"registrations_per_second":0})"
                                                 << "\"registrations_per_second\"";
        // The wildcard address is accepted for the relay itself but not for metrics, which must
        // stay on loopback.
        QTest::newRow("metrics on all addresses") << R"("metrics":{"listen_address":"::"})"
                                                  << "\"metrics.listen_address\" must be a loopback address";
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
        // Builds the document in one of three ways. "{" and "[]" pass unchanged, members naming a
        // "_file" setting are wrapped alone, and others get the two required files first, so that
        // "prot":8443 is the only mistake in its document. A new row that mentions "_file" must
        // therefore bring any required file it does not mean to omit.
        if (!settings.startsWith(u'{') && !settings.startsWith(u'[')) {
            const QString files = QStringLiteral(R"("certificate_chain_file":"c","private_key_file":"k")");
            text = settings.contains(u"_file") ? u'{' + settings + u'}' : u'{' + files + u',' + settings + u'}';
        }
        try {
            [[maybe_unused]] const auto config = parseRelayConfig(text.toStdString());
            // Reached only when the parser returns normally, which means the mistake went
            // unnoticed.
            QFAIL("accepted");
        } catch (const ConfigError &e) {
            // The full message is printed on a mismatch, since the row only knows a part of it.
            // Exceptions of another type are not caught here.
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
    }

    // Covers a full cluster section with a PostgreSQL registry, a small one with SQLite, and a
    // document with no cluster at all.
    void clusterSettingsAreRead()
    {
        // Plain strings: moc takes "//" in a raw string for a comment.
        const RelayConfig config = parseRelayConfig("{\"certificate_chain_file\":\"c\",\"private_key_file\":\"k\","
            "\"cluster\": {\"node\": \"relay-2_b\", \"nats_urls\": [\"nats://10.0.0.1:4222\", \"tls://nats.example.net\", \"tls://[::1]:4443/\"],"
            "  \"nats_credentials_file\": \"nats.creds\", \"nats_tls_ca_file\": \"/etc/ca.pem\","
            "  \"registry\": {\"postgresql\": \"postgresql://relay@db/zantrel\", \"password_file\": \"registry-password\"}}}");
        // QVERIFY leaves the function on failure, so the lines below dereference the cluster only
        // when it is there.
        QVERIFY(config.cluster);
        QCOMPARE(config.cluster->node, "relay-2_b");
        // URLs keep their order and spelling: no default port is added to the second and the third
        // keeps its final slash. The parentheses stop the macro from splitting the list at its
        // commas.
        QCOMPARE(config.cluster->natsUrls,
                 (std::vector<std::string>{"nats://10.0.0.1:4222", "tls://nats.example.net", "tls://[::1]:4443/"}));
        QCOMPARE(config.cluster->natsCredentialsFile, std::filesystem::path("nats.creds"));
        QCOMPARE(config.cluster->natsTlsCaFile, std::filesystem::path("/etc/ca.pem"));
        QVERIFY(config.cluster->postgresRegistry);
        QCOMPARE(config.cluster->postgresRegistry->connection, "postgresql://relay@db/zantrel");
        QCOMPARE(config.cluster->postgresRegistry->passwordFile, std::filesystem::path("registry-password"));

        const RelayConfig sqlite = parseRelayConfig(
            R"({"certificate_chain_file":"c","private_key_file":"k","cluster":{"node":"a","registry":"sqlite"}})");
        // With "sqlite" the PostgreSQL part stays empty, and leaving out nats_urls gives an empty
        // list and no error.
        QVERIFY(sqlite.cluster && !sqlite.cluster->postgresRegistry && sqlite.cluster->natsUrls.empty());
        QVERIFY(!parseRelayConfig(R"({"certificate_chain_file":"c","private_key_file":"k"})").cluster);
    }

    // Each cluster cell is the JSON value of the cluster setting alone. Rows with a URL use
    // escaped plain strings, for the moc reason given in clusterSettingsAreRead.
    void clusterMistakesAreNamed_data()
    {
        QTest::addColumn<QString>("cluster");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not an object") << R"("relay-1")" << "\"cluster\" must be an object";
        QTest::newRow("no node") << R"({"registry":"sqlite"})" << "\"node\" is required";
        // Hyphen and underscore are accepted, as in "relay-2_b", but a dot is not.
        QTest::newRow("node with a dot") << R"({"node":"relay.1"})" << "\"cluster.node\" must be 1 to 63 letters";
        // 64 letters are one more than the longest permitted name.
        QTest::newRow("node too long") << QStringLiteral(R"({"node":"%1"})").arg(QString(64, u'n')) << "\"cluster.node\"";
        QTest::newRow("misspelt setting") << "{\"node\":\"a\",\"nats_url\":[\"nats://h\"]}" << "unknown setting \"cluster.nats_url\"";
        QTest::newRow("one URL as text") << "{\"node\":\"a\",\"nats_urls\":\"nats://h\"}" << "must be a non-empty array";
        QTest::newRow("no URLs") << R"({"node":"a","nats_urls":[]})" << "must be a non-empty array";
        QTest::newRow("other scheme") << "{\"node\":\"a\",\"nats_urls\":[\"http://h:4222\"]}" << "must start with nats:// or tls://";
        QTest::newRow("no host") << "{\"node\":\"a\",\"nats_urls\":[\"nats://:4222\"]}" << "must be scheme://host";
        // 65536 is the first number past the valid ports.
        QTest::newRow("port out of range") << "{\"node\":\"a\",\"nats_urls\":[\"nats://h:65536\"]}" << "must be scheme://host";
        QTest::newRow("empty port") << "{\"node\":\"a\",\"nats_urls\":[\"nats://h:\"]}" << "must be scheme://host";
        // Only a bare final slash may follow the host and port.
        QTest::newRow("path") << "{\"node\":\"a\",\"nats_urls\":[\"nats://h/x\"]}" << "must be scheme://host";
        QTest::newRow("unclosed IPv6") << "{\"node\":\"a\",\"nats_urls\":[\"nats://[::1:4222\"]}" << "IPv6";
        // A user and password in the URL are refused; nats_credentials_file is the setting for
        // them.
        QTest::newRow("credentials in the URL") << "{\"node\":\"a\",\"nats_urls\":[\"nats://user:secret@h\"]}"
                                                << "must not hold credentials";
        QTest::newRow("URL as a number") << R"({"node":"a","nats_urls":[4222]})" << "4222 must be a string";
        QTest::newRow("empty credentials path") << R"({"node":"a","nats_credentials_file":""})"
                                                << "\"nats_credentials_file\" must be a non-empty string";
        // The text form of registry accepts "sqlite" alone, while PostgreSQL is chosen with an
        // object.
        QTest::newRow("other registry") << R"({"node":"a","registry":"mysql"})" << "\"cluster.registry\" must be \"sqlite\"";
        QTest::newRow("registry without a password file") << R"({"node":"a","registry":{"postgresql":"dbname=z"}})"
                                                          << "\"password_file\" is required";
        // The required "postgresql" is missing here too, yet the message must name the misspelt
        // key, which tells the operator more.
        QTest::newRow("misspelt registry setting")
            << R"({"node":"a","registry":{"postgres":"dbname=z","password_file":"p"}})"
            << "unknown setting \"cluster.registry.postgres\"";
    }

    void clusterMistakesAreNamed()
    {
        QFETCH(QString, cluster);
        QFETCH(QString, reason);
        // The required files are always present, so the cluster value is the only thing that can
        // be wrong.
        const QString text = QStringLiteral(R"({"certificate_chain_file":"c","private_key_file":"k","cluster":%1})").arg(cluster);
        try {
            [[maybe_unused]] const auto config = parseRelayConfig(text.toStdString());
            QFAIL("accepted");
        } catch (const ConfigError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
    }

    // A file that cannot be opened must surface as a ConfigError like any other mistake, with the
    // path in its message.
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

// Supplies a main function without a GUI, so the test needs no display. The moc include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(RelayConfigTest)
#include "relay_config_test.moc"

/*
 * Runs the relay's configuration check through RelayProcess, once per row of a table, and compares
 * exit code, stderr and stdout with what the row expects. A row holds a JSON object of settings to
 * change, further arguments and the expected messages, with {dir} and {other} where folders
 * belong. The test slot fills those in, hands the settings to m_relay, runs the check and goes
 * through the report. m_other supplies a second set of files, for a key that does not belong to
 * the certificate.
 */
#include "support/relay_process.h"

#include <QTest>

#include <memory>

using zantrel::wire::Json;
using zantrel::test::RelayProcess;

// zantrel-relay --check-config on configurations as operators get them wrong: every problem
// is named on a line of its own, and only a configuration the relay can start with passes.
class RelayCheckConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Its certificate and key belong together, but not with the relay's under test.
        m_other = std::make_unique<RelayProcess>();
    }

    // Qt Test calls this before each row, so settings changed by one row do not reach the next.
    void init() { m_relay = std::make_unique<RelayProcess>(); }

    // Qt Test builds the rows before init() makes the relay that runs them, so they cannot hold
    // its paths and carry {dir} and {other} instead.
    void problemsAreNamed_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("extraArguments");
        QTest::addColumn<QStringList>("problems");
        const QStringList none;
        QTest::newRow("usable") << "{}" << none << none;
        QTest::newRow("certificate missing")
            << R"({"certificate_chain_file": "{dir}/absent.pem"})" << none
            << QStringList{"cannot read the certificate chain file {dir}/absent.pem: No such file or directory"};
        QTest::newRow("key missing") << R"({"private_key_file": "{dir}/absent.pem"})" << none
                                     << QStringList{"cannot read the private key file {dir}/absent.pem"};
        QTest::newRow("key in place of the certificate")
            << R"({"certificate_chain_file": "{dir}/key.pem"})" << none
            << QStringList{"the certificate chain file {dir}/key.pem holds no PEM certificate"};
        QTest::newRow("certificate in place of the key")
            << R"({"private_key_file": "{dir}/cert.pem"})" << none
            << QStringList{"the private key file {dir}/cert.pem holds no unencrypted PEM private key"};
        QTest::newRow("key of another certificate")
            << R"({"private_key_file": "{other}/key.pem"})" << none
            << QStringList{"the private key {other}/key.pem does not match the certificate in {dir}/cert.pem"};
        QTest::newRow("database folder missing")
            << R"({"database_file": "{dir}/absent/relay.sqlite3"})" << none
            << QStringList{"the database folder {dir}/absent does not exist"};
        // Nobody, root included, creates files in /proc.
        QTest::newRow("database folder not writable") << R"({"database_file": "/proc/relay.sqlite3"})" << none
                                                      << QStringList{"the database folder /proc is not writable"};
        QTest::newRow("bad limit") << R"({"limits": {"max_connections": 0}})" << none
                                   << QStringList{R"("max_connections" must be between 1 and 1000000)"};
        QTest::newRow("metrics open to the network")
            << R"({"metrics": {"listen_address": "0.0.0.0"}})" << none
            << QStringList{R"("metrics.listen_address" must be a loopback address, not "0.0.0.0")"};
        // Three problems of different kinds: the check has to go on after the first, and a limit
        // out of range must not keep it from looking at the files.
        QTest::newRow("every problem at once")
            << R"({"certificate_chain_file": "{dir}/absent.pem", "database_file": "{dir}/absent/r.sqlite3",
                   "limits": {"messages_per_second": 0}})"
            << none
            << QStringList{R"("messages_per_second" must be between)", "cannot read the certificate chain file",
                           "the database folder {dir}/absent does not exist"};
        // cert.pem serves as a password file that can be read, so the connection string is the
        // only problem to report.
        QTest::newRow("registry password in the connection string")
            << R"({"cluster": {"node": "a", "registry": {"postgresql": "host=db password=hunter2", "password_file": "{dir}/cert.pem"}}})"
            << none << QStringList{"\"cluster.registry.postgresql\" must not hold the password, which would sit in a file anyone can read"};
        QTest::newRow("registry password file missing")
            << R"({"cluster": {"node": "a", "registry": {"postgresql": "host=db", "password_file": "{dir}/absent"}}})" << none
            << QStringList{"cannot read the registry's password file {dir}/absent"};
        QTest::newRow("NATS files missing")
            << R"({"cluster": {"node": "a", "nats_credentials_file": "{dir}/absent.creds", "nats_tls_ca_file": "{dir}/absent-ca.pem"}})"
            << none << QStringList{"cannot read the NATS credentials file {dir}/absent.creds", "cannot read the NATS CA file {dir}/absent-ca.pem"};
        // Plain strings: moc takes "//" in a raw string for a comment.
        QTest::newRow("NATS beside the SQLite registry")
            << "{\"cluster\": {\"node\": \"a\", \"nats_urls\": [\"nats://127.0.0.1:4222\"], \"registry\": \"sqlite\"}}" << none
            << QStringList{"\"cluster.nats_urls\" needs the nodes' shared registry: \"cluster.registry\" must be {\"postgresql\": ...}"};
        // A missing database folder is a problem in the rows above that name no registry, but not
        // here, where the registry is in PostgreSQL.
        QTest::newRow("no database folder needed beside a PostgreSQL registry")
            << R"({"database_file": "{dir}/absent/r.sqlite3",
                   "cluster": {"node": "a", "registry": {"postgresql": "host=db", "password_file": "{dir}/cert.pem"}}})"
            << none << none;
        // The absent key file in the settings is not reported, as the --private-key argument takes
        // its place.
        QTest::newRow("key given apart from the configuration")
            << R"({"private_key_file": "{dir}/absent.pem"})" << QStringList{"--private-key", "{dir}/key.pem"} << none;
        // A key from the command line is held against the configured certificate just like one
        // from the settings.
        QTest::newRow("key given apart does not match")
            << "{}" << QStringList{"--private-key", "{other}/key.pem"}
            << QStringList{"the private key {other}/key.pem does not match the certificate in {dir}/cert.pem"};
    }

    void problemsAreNamed()
    {
        QFETCH(QString, settings);
        QFETCH(QStringList, extraArguments);
        QFETCH(QStringList, problems);
        // The folders are filled in while the settings are still text, which reaches values at any
        // depth.
        const Json patch = Json::parse(placed(settings).toStdString());
        // Goes by top-level key, so a nested object is handed over whole: {"limits":
        // {"max_connections": 0}} makes one call with the key `limits`.
        for (const auto &[key, value] : patch.items()) {
            m_relay->setSetting(key, value);
        }
        for (auto &argument : extraArguments) {
            argument = placed(argument);
        }

        const int exitCode = m_relay->checkConfig(extraArguments);

        const QString report = m_relay->stderrText();
        const QStringList lines = report.split(u'\n', Qt::SkipEmptyParts);
        // The exit code is 1 for one problem as for several; their number shows only in the lines.
        QCOMPARE(exitCode, problems.isEmpty() ? 0 : 1);
        // An unexpected extra report fails the row here, even when all the expected ones are
        // present.
        QCOMPARE(lines.size(), problems.size());
        for (const auto &problem : problems) {
            // An expected text may be just part of a line, such as a limit's message without its
            // range.
            QVERIFY2(report.contains(placed(problem)), qPrintable(report));
        }
        for (const auto &line : lines) {
            // Each line has to start with the path of the configuration file, even when the
            // problem lies in another file or came from the command line.
            QVERIFY2(line.startsWith(m_relay->filePath(QStringLiteral("relay.json")) + QStringLiteral(": ")), qPrintable(line));
        }
        QCOMPARE(m_relay->stdoutText().contains(QStringLiteral("the relay can start")), problems.isEmpty());
    }

private:
    QString placed(QString text) const
    {
        // An empty name stands for the folder itself. This needs the relay that init() made, so
        // call it from the test slot and not while the rows are built.
        return text.replace(QStringLiteral("{dir}"), m_relay->filePath(QString()))
            .replace(QStringLiteral("{other}"), m_other->filePath(QString()));
    }

    // Made once for the whole run, while m_relay is replaced for each row.
    std::unique_ptr<RelayProcess> m_other;
    std::unique_ptr<RelayProcess> m_relay;
};

QTEST_GUILESS_MAIN(RelayCheckConfigTest)
#include "relay_check_config_test.moc"

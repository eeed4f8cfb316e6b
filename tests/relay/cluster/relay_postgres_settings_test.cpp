/*
 * Checks how the registry's settings become what a PostgreSQL connection needs:
 * connectionStringProblem judges a connection string, and readPgSettings joins that string with a
 * password read from a file. Table-driven slots take their rows from the `_data` slot of the same
 * name. Password files are written into one temporary folder that lasts as long as the test
 * object, and one slot uses the same folder as systemd's credentials directory.
 */
#include "cluster/postgres_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel::relayserver;

// The registry's connection string and password file, as the relay reads them at start and
// --check-config reports them.
class RelayPostgresSettingsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Opening with WriteOnly truncates, so a row that reuses a name does not see the content of
    // the row before. The file is flushed and closed as `file` goes out of scope, before the
    // caller reads it.
    QString written(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            // QVERIFY returns without a value on failure, which a function with a result cannot
            // do, so qFatal ends the run instead.
            qFatal("cannot write %s", qPrintable(file.fileName()));
        }
        return file.fileName();
    }

private slots:
    void connectionStrings_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty: libpq's defaults") << "" << "";
        QTest::newRow("key and value") << "host=db.example.net port=5432 dbname=zantrel user=relay sslmode=verify-full" << "";
        QTest::newRow("URI") << "postgresql://relay@db.example.net:5432/zantrel?sslmode=require" << "";
        QTest::newRow("password as a key") << "host=db user=relay password=secret" << "must not hold the password";
        // libpq allows blanks around the equals sign and quotes around the value, so a plain
        // search for `password=` would miss this one.
        QTest::newRow("quoted password") << "host=db password = 'se cret'" << "must not hold the password";
        QTest::newRow("password in the URI's user part") << "postgresql://relay:secret@db/zantrel" << "must not hold the password";
        QTest::newRow("password as a URI parameter") << "postgres://db/zantrel?password=secret" << "must not hold the password";
        QTest::newRow("unknown key") << "host=db colour=blue" << "not a connection string libpq can read";
        QTest::newRow("unclosed quote") << "host='db" << "not a connection string libpq can read";
    }

    void connectionStrings()
    {
        QFETCH(QString, connection);
        QFETCH(QString, problem);
        const auto found = connectionStringProblem(connection.toStdString());
        QCOMPARE(found.has_value(), !problem.isEmpty());
        if (found) {
            QVERIFY2(QString::fromStdString(*found).contains(problem), found->c_str());
            // The message has to name the problem without quoting the string, which would print
            // the password.
            QVERIFY2(!QString::fromStdString(*found).contains(u"secret"), found->c_str());
        }
    }

    void passwordFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("password");
        QTest::newRow("one line") << QByteArray("s3cret\n") << "s3cret";
        QTest::newRow("no newline") << QByteArray("s3cret") << "s3cret";
        QTest::newRow("written on Windows") << QByteArray("s3cret\r\nnotes\r\n") << "s3cret";
        QTest::newRow("spaces belong to it") << QByteArray(" s3 cret \n") << " s3 cret ";
        QTest::newRow("empty") << QByteArray() << "";
        // Only the first line counts: an empty one is not skipped in favour of the next.
        QTest::newRow("empty first line") << QByteArray("\ns3cret\n") << "";
    }

    void passwordFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        const QString file = written(QStringLiteral("password"), content);
        const PostgresRegistry registry{"dbname=zantrel", file.toStdString()};
        try {
            const PgSettings settings = readPgSettings(registry);
            QCOMPARE(QString::fromStdString(settings.password), password);
            QCOMPARE(settings.connection, "dbname=zantrel");
        } catch (const ConfigError &e) {
            // Only rows that expect an empty password may end in a refusal; for `s3cret` a
            // ConfigError fails the row and shows its text.
            QVERIFY2(password.isEmpty(), e.what());
            QVERIFY2(QString::fromUtf8(e.what()).contains(u"has no password"), e.what());
        }
    }

    // Where systemd hands the service its credentials; an absolute path stays as it is.
    void relativePasswordFilesAreCredentials()
    {
        written(QStringLiteral("registry-password"), "from-credentials\n");
        const QString absolute = written(QStringLiteral("elsewhere"), "absolute\n");
        qputenv("CREDENTIALS_DIRECTORY", m_dir.path().toUtf8());
        QCOMPARE(readPgSettings({"", "registry-password"}).password, "from-credentials");
        QCOMPARE(readPgSettings({"", absolute.toStdString()}).password, "absolute");
        // From here on a relative name has no folder to go to, and the message below is expected
        // to give it as configured. The environment belongs to the whole process, so the variable
        // would otherwise reach later slots too.
        qunsetenv("CREDENTIALS_DIRECTORY");
        try {
            [[maybe_unused]] const auto settings = readPgSettings({"", "absent-password"});
            QFAIL("read a password file that is not there");
        } catch (const ConfigError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(u"cannot read the registry's password file absent-password"), e.what());
        }
    }

    void aPasswordInTheConnectionStringIsRefusedAtStart()
    {
        const QString file = written(QStringLiteral("password"), "s3cret\n");
        // The password file is a good one, so the refusal can only come from the connection
        // string.
        QVERIFY_THROWS_EXCEPTION(ConfigError, static_cast<void>(readPgSettings({"password=other", file.toStdString()})));
    }
};

QTEST_GUILESS_MAIN(RelayPostgresSettingsTest)
#include "relay_postgres_settings_test.moc"

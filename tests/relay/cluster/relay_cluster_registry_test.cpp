/*
 * Registers devices through one relay process, then speaks to that process or to a second one over
 * client connections and compares each answer with the expected type, outcome or id. init makes a
 * database and a new pair of processes before each test function and cleanup stops both, so a test
 * starts without the devices of the one before. Two tests disturb the database while clients are
 * connected, one by stopping the server and one by locking a table, and then check that the same
 * connections can still be used.
 */
#include "support/cluster_node.h"
#include "support/postgres_server.h"
#include "support/relay_client.h"
#include "support/relay_process.h"

#include <QProcess>
#include <QTest>

#include <memory>

using zantrel::wire::Json;
using zantrel::test::PostgresServer;
using zantrel::test::RelayClient;
using zantrel::test::RelayProcess;
using zantrel::test::TestIdentity;
using zantrel::test::outcomeOf;
using zantrel::test::sendFrame;
using zantrel::test::typeOf;

// Two real relay processes as two nodes of a cluster, their devices in one PostgreSQL
// database.
class RelayClusterRegistryTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so one server serves all the tests while m_database
    // changes with each.
    PostgresServer m_server;
    std::string m_database;
    std::unique_ptr<RelayProcess> m_first;
    std::unique_ptr<RelayProcess> m_second;

    // A device registered on the first node, its connection closed again.
    TestIdentity registered()
    {
        // A failed QVERIFY returns without a value, which a function returning an identity cannot
        // do. qFatal ends the program instead, so the dereference below is reached only with a
        // device.
        auto identity = zantrel::test::registeredDevice(*m_first);
        if (!identity) {
            qFatal("no device registered: %s", qPrintable(m_first->stderrText()));
        }
        return *identity;
    }

private slots:
    void init()
    {
        m_database = m_server.freshDatabase();
        m_first = zantrel::test::clusterNode("first", m_database);
        m_second = zantrel::test::clusterNode("second", m_database);
        QVERIFY2(m_first->start(), qPrintable(m_first->stderrText()));
        QVERIFY2(m_second->start(), qPrintable(m_second->stderrText()));
    }

    void cleanup()
    {
        QVERIFY2(m_first->stop(), qPrintable(m_first->stderrText()));
        QVERIFY2(m_second->stop(), qPrintable(m_second->stderrText()));
    }

    void aDeviceRegisteredOnOneNodeAuthenticatesOnAnother()
    {
        const TestIdentity device = registered();
        // The device registered through the other process, so this one can know the token only
        // from the shared database.
        RelayClient resuming(*m_second);
        QVERIFY(resuming.open());
        const auto ready = resuming.authenticate(device.authToken);
        QCOMPARE(typeOf(ready), "relay.ready");
        QCOMPARE(ready->value("uid", ""), device.uid.toStdString());

        RelayClient stranger(*m_second);
        QVERIFY(stranger.open());
        // One extra character behind a genuine token must be enough to refuse it.
        QCOMPARE(outcomeOf(stranger.authenticate(device.authToken + u'x')), "invalid_token");
    }

    // Sent at once, without waiting for relay.ready: each frame is answered in turn although
    // the registry answers the relay later.
    void framesSentDuringALookupKeepTheirOrder()
    {
        const TestIdentity sender = registered();
        // Registered but no longer connected, which is what separates receiver_offline from the
        // unknown_receiver expected for the two made-up UIDs.
        const TestIdentity away = registered();
        RelayClient client(*m_second);
        QVERIFY(client.open());
        client.send(Json{{"type", "relay.authenticate"}, {"auth_token", sender.authToken.toStdString()}});
        // The receivers alternate between unknown, known and unknown, so an answer given out of
        // turn shows in its code as well as in its id.
        client.send(sendFrame("1", QStringLiteral("00000000-0000-4000-8000-000000000000")));
        client.send(sendFrame("2", away.uid));
        client.send(sendFrame("3", QStringLiteral("00000000-0000-4000-8000-000000000001")));

        QCOMPARE(typeOf(client.next()), "relay.ready");
        for (const auto &[id, code] : {std::pair{"1", "unknown_receiver"}, std::pair{"2", "receiver_offline"}, std::pair{"3", "unknown_receiver"}}) {
            const auto answer = client.next();
            QCOMPARE(outcomeOf(answer), code);
            QCOMPARE(answer->value("id", ""), id);
        }
    }

    void aRegistryOutageFailsHandshakesButNotConnectedDevices()
    {
        const TestIdentity sender = registered();
        const TestIdentity receiver = registered();
        RelayClient sending(*m_first);
        RelayClient receiving(*m_first);
        QVERIFY(sending.open() && receiving.open());
        QCOMPARE(typeOf(sending.authenticate(sender.authToken)), "relay.ready");
        QCOMPARE(typeOf(receiving.authenticate(receiver.authToken)), "relay.ready");
        // Opened while the database still runs but not yet authenticated, so that its handshake
        // falls into the outage.
        RelayClient late(*m_first);
        QVERIFY(late.open());

        // This stops the server the other tests use too, hence the start further down.
        QVERIFY(PostgresServer::stop());
        // The token is genuine: a lookup that fails must be reported as server_error, not as
        // invalid_token.
        QCOMPARE(outcomeOf(late.authenticate(sender.authToken)), "server_error");
        late.send(Json{{"type", "relay.register"}});
        QCOMPARE(outcomeOf(late.next()), "server_error");
        // Both devices authenticated before the outage and sit on the same node, so the message
        // has to pass without the registry.
        sending.send(sendFrame("during", receiver.uid));
        QCOMPARE(typeOf(receiving.next()), "relay.message");
        QCOMPARE(typeOf(sending.next()), "relay.delivered");
        QVERIFY(PostgresServer::start());

        // The connection stayed, and the relay reconnects by itself.
        std::optional<Json> answer;
        // Up to 20 attempts with 250 ms after each give the relay at least 5 seconds to find the
        // database again.
        for (int attempt = 0; attempt < 20 && typeOf(answer) != QStringLiteral("relay.ready"); ++attempt) {
            QVERIFY(late.isOpen());
            answer = late.authenticate(sender.authToken);
            QTest::qWait(250);
        }
        // The loop also ends when all attempts are used up, so the last answer is checked once
        // more.
        QCOMPARE(typeOf(answer), "relay.ready");
        // And new devices register again, on either node.
        QVERIFY(zantrel::test::registeredDevice(*m_first));
        // The second node had no client in this test so far; this checks its own way back to the
        // database.
        QVERIFY(zantrel::test::registeredDevice(*m_second));
        QVERIFY2(!m_first->stderrText().contains(QString::fromStdString(PostgresServer::password())), "the log holds the password");
    }

    // Someone else holds the registry's table: a lookup ends with the relay's own statement
    // timeout, and a peer that sends on meanwhile is held to a frame's worth.
    void aStuckRegistryEndsInServerErrorAndHoldsLittle()
    {
        // Has to come before the lock, which would hold up the registration as well.
        const TestIdentity device = registered();
        // LOCK TABLE without a mode takes ACCESS EXCLUSIVE, which blocks even plain reads. The
        // sleep keeps the transaction open for 60 seconds, longer than the waits below together:
        // 10 for the lock, then 15 and 15 for the clients.
        QProcess locker;
        locker.start(QStringLiteral("psql"), {QStringLiteral("-q"), QStringLiteral("-d"), QString::fromStdString(m_database),
                                              QStringLiteral("-c"), QStringLiteral("BEGIN; LOCK TABLE relay_devices; SELECT pg_sleep(60)")});
        // psql starts in its own time. Without this wait the lookups could run before the lock is
        // held and succeed.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return PostgresServer::query(m_database, "SELECT count(*) FROM pg_locks WHERE relation = 'relay_devices'::regclass"
                                                         " AND mode = 'AccessExclusiveLock' AND granted") == "1";
            },
            10'000));

        RelayClient waiting(*m_second);
        RelayClient flooding(*m_second);
        QVERIFY(waiting.open() && flooding.open());
        const Json authenticate{{"type", "relay.authenticate"}, {"auth_token", device.authToken.toStdString()}};
        waiting.send(authenticate);
        flooding.send(authenticate);
        // Two of these make 80,000 bytes behind an unanswered handshake, and the relay must close
        // that connection rather than keep them. The other client sends nothing more and must get
        // its answer.
        const QString filler(40'000, u'x');
        flooding.sendText(filler);
        flooding.sendText(filler);
        QVERIFY(flooding.waitClosed(15'000));
        QCOMPARE(flooding.closeCode(), 1008);
        QCOMPARE(outcomeOf(waiting.next(15'000)), "server_error");

        // Ending the server's side of the session rolls its transaction back and frees the table
        // at once; a killed psql could leave the backend asleep with the lock.
        PostgresServer::query(m_database, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'psql'");
        QVERIFY(locker.waitForFinished(10'000));
        QVERIFY(waiting.isOpen());
        // The timed-out handshake must not use up the connection: the same client succeeds once
        // the table is free.
        QCOMPARE(typeOf(waiting.authenticate(device.authToken)), "relay.ready");
    }

    void checkConfigConnectsWhenAsked()
    {
        QCOMPARE(m_second->checkConfig({QStringLiteral("--connect")}), 0);
        QVERIFY2(m_second->stdoutText().contains(QStringLiteral("connected to the PostgreSQL registry: database ")),
                 qPrintable(m_second->stdoutText()));
        QVERIFY(m_second->stdoutText().contains(QStringLiteral("the relay can start")));

        // Never started, only asked to check its configuration, with a database address where no
        // server is expected.
        const auto nowhere = zantrel::test::clusterNode("nowhere", "host=127.0.0.1 port=1 dbname=zantrel");
        // Without --connect the check does not try the database, so an unreachable one still gives
        // 0; with it the same configuration gives 1.
        QCOMPARE(nowhere->checkConfig(), 0);
        QCOMPARE(nowhere->checkConfig({QStringLiteral("--connect")}), 1);
        QVERIFY2(nowhere->stderrText().contains(QStringLiteral("cannot connect to the PostgreSQL registry: ")),
                 qPrintable(nowhere->stderrText()));
    }
};

// Provides a main with a QCoreApplication and no GUI. The moc include below is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(RelayClusterRegistryTest)
#include "relay_cluster_registry_test.moc"

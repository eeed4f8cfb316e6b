/*
 * Runs PostgresDeviceStore against a PostgreSQL server, with a fresh database for each slot so
 * that no slot sees another's rows. m_calls turns the store's asynchronous calls into blocking
 * ones that throw the store's failure, and PostgresServer::query looks at the tables without going
 * through the store. The slots that stop the server or end its sessions then repeat their calls
 * through recovers() until the same store object answers again.
 */
#include "cluster/postgres_device_store.h"
#include "relay/device_store_calls.h"
#include "support/postgres_server.h"

#include <QTest>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zantrel::relayserver;
using zantrel::test::DeviceStoreCalls;
using zantrel::test::PostgresServer;

// What only a registry on a server meets: nodes starting together, a server that goes away
// and comes back, a schema from a newer relay.
class RelayPostgresStoreTest : public QObject
{
    Q_OBJECT

private:
    // A member, so that it outlives the stores, which are locals of the slots.
    DeviceStoreCalls m_calls;
    PostgresServer m_server;

    static PgSettings settings(const std::string &database) { return PgSettings{database, PostgresServer::password()}; }

    // Whether `call` works again within a few seconds, as the store reconnects by itself.
    template<typename Call>
    static bool recovers(Call call)
    {
        // At most 40 tries with 250 ms after each failed one: about 10 seconds of waiting, plus
        // the time the calls take. Only a StoreError leads to another try; any other exception
        // leaves at once.
        for (int attempt = 0; attempt < 40; ++attempt) {
            try {
                call();
                return true;
            } catch (const StoreError &) {
                QTest::qWait(250);
            }
        }
        return false;
    }

private slots:
    void nodesStartingTogetherCreateTheSchemaOnce()
    {
        const std::string database = m_server.freshDatabase();
        constexpr int nodes = 4;
        std::atomic<int> ready = 0;
        std::vector<std::exception_ptr> failures(nodes);
        std::vector<std::unique_ptr<PostgresDeviceStore>> stores(nodes);
        std::vector<std::thread> threads;
        for (int i = 0; i < nodes; ++i) {
            threads.emplace_back([&, i] {
                // Each thread waits here until all four are running, so that the constructors,
                // which create the schema, overlap as far as possible.
                ++ready;
                while (ready < nodes) {
                    std::this_thread::yield();
                }
                try {
                    stores[i] = std::make_unique<PostgresDeviceStore>(settings(database));
                } catch (...) {
                    // An exception leaving a thread's function would end the process, so it is
                    // kept for the main thread. Each thread writes only its own element of vectors
                    // sized beforehand, which needs no lock.
                    failures[i] = std::current_exception();
                }
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        for (const auto &failure : failures) {
            QVERIFY(!failure);
        }
        // A node that repeated the set-up would show as a second row in one of these tables.
        QCOMPARE(PostgresServer::query(database, "SELECT count(*) FROM relay_schema"), "1");
        QCOMPARE(PostgresServer::query(database, "SELECT version FROM relay_schema"), "1");
        QCOMPARE(PostgresServer::query(database, "SELECT count(*) FROM relay_device_count"), "1");
        const auto device = m_calls.registerOne(*stores[0]).value();
        // Registered through the first store and found through the last: both work on the same
        // tables.
        QCOMPARE(m_calls.findUid(*stores[nodes - 1], device.authToken), device.uid);
    }

    void aSchemaFromANewerRelayIsLeftAlone()
    {
        const std::string database = m_server.freshDatabase();
        // Opened and closed once so that the schema exists and its version can be raised.
        PostgresDeviceStore(settings(database)).close();
        PostgresServer::query(database, "UPDATE relay_schema SET version = 99");
        try {
            PostgresDeviceStore store(settings(database));
            QFAIL("a store opened on a newer schema");
        } catch (const StoreError &e) {
            QVERIFY2(std::string(e.what()).find("version 99") != std::string::npos, e.what());
        }
        // The refused store must not have written its own version over the newer one.
        QCOMPARE(PostgresServer::query(database, "SELECT version FROM relay_schema"), "99");
    }

    void theServerStoppedFailsCallsUntilItIsBack()
    {
        const std::string database = m_server.freshDatabase();
        PostgresDeviceStore store(settings(database));
        const auto device = m_calls.registerOne(store).value();
        QCOMPARE(m_calls.findUid(store, device.authToken), device.uid);
        QVERIFY(m_calls.contains(store, device.uid));

        QVERIFY(PostgresServer::stop());
        QVERIFY_THROWS_EXCEPTION(StoreError, m_calls.findUid(store, device.authToken));
        QVERIFY_THROWS_EXCEPTION(StoreError, m_calls.contains(store, device.uid));
        QVERIFY_THROWS_EXCEPTION(StoreError, m_calls.registerOne(store));
        // Needed for the recovery below and for later slots, which use the same server.
        QVERIFY(PostgresServer::start());

        // A wrong answer is not tried again: QCOMPARE records the failure and returns from the
        // lambda, which recovers() takes as a finished call.
        QVERIFY(recovers([&] { QCOMPARE(m_calls.findUid(store, device.authToken), device.uid); }));
        QVERIFY(recovers([&] { QVERIFY(m_calls.contains(store, device.uid)); }));
        QVERIFY(recovers([&] { QVERIFY(m_calls.registerOne(store)); }));
    }

    // The server ends the store's sessions (a restart elsewhere, an administrator): the next
    // call on each connection may fail, and the one after works.
    void connectionsEndedByTheServerAreMadeAgain()
    {
        const std::string database = m_server.freshDatabase();
        PostgresDeviceStore store(settings(database));
        const auto device = m_calls.registerOne(store).value();
        QVERIFY(m_calls.contains(store, device.uid));
        // Leaves out the session that runs this query, as it still has to return the count, and
        // sessions on other databases.
        const std::string ended = PostgresServer::query(
            database, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
        // With fewer than two sessions ended, the slot would not cover a store with several
        // connections.
        QVERIFY(std::stoi(ended) >= 2);

        QVERIFY(recovers([&] { QCOMPARE(m_calls.findUid(store, device.authToken), device.uid); }));
        QVERIFY(recovers([&] { QVERIFY(m_calls.registerOne(store)); }));
    }

    void theErrorNeverHoldsThePassword()
    {
        const std::string secret = "not-the-password-4711";
        PgSettings wrong{m_server.freshDatabase(), secret};
        try {
            PostgresDeviceStore store(wrong);
            QFAIL("a store opened with a wrong password");
        } catch (const StoreError &e) {
            const std::string text = e.what();
            // The server's own words show that the login was refused and not, say, that the server
            // could not be reached.
            QVERIFY2(text.find("password authentication failed") != std::string::npos, e.what());
            QVERIFY2(text.find(secret) == std::string::npos, e.what());
        }
    }
};

QTEST_GUILESS_MAIN(RelayPostgresStoreTest)
#include "relay_postgres_store_test.moc"

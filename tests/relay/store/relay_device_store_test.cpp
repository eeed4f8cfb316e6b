#include "cluster/postgres_device_store.h"
#include "relay/device_store_calls.h"
#include "store/sqlite_device_store.h"
#include "support/postgres_server.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

using namespace zantrel::relayserver;
using zantrel::test::DeviceStoreCalls;
using zantrel::test::PostgresServer;

namespace {

// One registry of either kind, as every node that opens it sees it: stores opened on it
// share its devices.
class Registry
{
public:
    virtual ~Registry() = default;
    [[nodiscard]] virtual std::unique_ptr<DeviceStore> open(unsigned idleExpiryDays = 0) = 0;
    // What a device last seen that many days ago looks like there.
    virtual void age(const std::string &uid, int days) = 0;
};

class SqliteFile final : public Registry
{
public:
    std::unique_ptr<DeviceStore> open(unsigned idleExpiryDays) override
    {
        return std::make_unique<SqliteDeviceStore>(m_file, idleExpiryDays);
    }

    void age(const std::string &uid, int days) override
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(m_file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *update = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "UPDATE devices SET last_seen = unixepoch() - ? * 86400 WHERE uid = ?", -1, &update, nullptr),
                 SQLITE_OK);
        sqlite3_bind_int(update, 1, days);
        sqlite3_bind_text(update, 2, uid.c_str(), -1, SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(update), SQLITE_DONE);
        QCOMPARE(sqlite3_changes(db), 1);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }

private:
    QTemporaryDir m_dir;
    const std::filesystem::path m_file = m_dir.filePath(QStringLiteral("devices.sqlite")).toStdString();
};

class PostgresDatabase final : public Registry
{
public:
    explicit PostgresDatabase(PostgresServer &server)
        : m_database(server.freshDatabase())
    {
    }

    std::unique_ptr<DeviceStore> open(unsigned idleExpiryDays) override
    {
        return std::make_unique<PostgresDeviceStore>(PgSettings{m_database, PostgresServer::password()}, idleExpiryDays);
    }

    void age(const std::string &uid, int days) override
    {
        PostgresServer::query(m_database, "UPDATE relay_devices SET last_seen = now() - make_interval(days => $1::integer) WHERE uid = $2",
                              {std::to_string(days), uid});
    }

private:
    const std::string m_database;
};

} // namespace

// The registry's contract, one body for both kinds: a PostgreSQL registry must keep devices
// as the SQLite file does.
class RelayDeviceStoreTest : public QObject
{
    Q_OBJECT

private:
    DeviceStoreCalls m_calls;
    PostgresServer m_server;

    std::unique_ptr<Registry> registry(const QString &kind)
    {
        if (kind == QStringLiteral("postgresql")) {
            return std::make_unique<PostgresDatabase>(m_server);
        }
        return std::make_unique<SqliteFile>();
    }

    static void kinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

private slots:
    void aRegisteredDeviceIsFoundByItsTokenOnly_data() { kinds(); }
    void aRegisteredDeviceIsFoundByItsTokenOnly()
    {
        QFETCH(QString, kind);
        const auto registry = this->registry(kind);
        const auto store = registry->open();
        const auto device = m_calls.registerOne(*store).value();
        const auto other = m_calls.registerOne(*store).value();
        QVERIFY(device.uid != other.uid);

        QCOMPARE(m_calls.findUid(*store, device.authToken), device.uid);
        QVERIFY(m_calls.contains(*store, device.uid));
        store->touch(device.uid);
        QCOMPARE(m_calls.findUid(*store, other.authToken), other.uid);

        QCOMPARE(m_calls.findUid(*store, device.authToken + "x"), std::nullopt);
        QCOMPARE(m_calls.findUid(*store, ""), std::nullopt);
        QVERIFY(!m_calls.contains(*store, "00000000-0000-4000-8000-000000000000"));
        QVERIFY(!m_calls.contains(*store, std::string("0000\0", 5) + device.uid.substr(5)));
        QVERIFY(!m_calls.contains(*store, device.authToken));
    }

    // As a second node sees the first node's devices, and the cap they share.
    void storesOnOneRegistryShareItsDevicesAndItsCap_data() { kinds(); }
    void storesOnOneRegistryShareItsDevicesAndItsCap()
    {
        QFETCH(QString, kind);
        const auto registry = this->registry(kind);
        const auto first = registry->open();
        const auto second = registry->open();
        const auto device = m_calls.registerOne(*first, 2).value();

        QCOMPARE(m_calls.findUid(*second, device.authToken), device.uid);
        QVERIFY(m_calls.contains(*second, device.uid));
        QVERIFY(m_calls.registerOne(*second, 2));
        QCOMPARE(m_calls.registerOne(*second, 2), std::nullopt);
        if (kind == QStringLiteral("postgresql")) {
            // The SQLite file counts its devices once per store, as it has one writer.
            QCOMPARE(m_calls.registerOne(*first, 2), std::nullopt);
        }
        QVERIFY(m_calls.registerOne(*second, 3));
    }

    void idleDevicesExpireOnlyWhenAsked_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<unsigned>("expiryDays");
        QTest::addColumn<int>("idleDays");
        QTest::addColumn<bool>("kept");
        for (const char *kind : {"sqlite", "postgresql"}) {
            QTest::addRow("%s: expiry off keeps a year-old device", kind) << kind << 0U << 365 << true;
            QTest::addRow("%s: idle shorter than the expiry", kind) << kind << 30U << 29 << true;
            QTest::addRow("%s: idle longer than the expiry", kind) << kind << 30U << 31 << false;
        }
    }

    void idleDevicesExpireOnlyWhenAsked()
    {
        QFETCH(QString, kind);
        QFETCH(unsigned, expiryDays);
        QFETCH(int, idleDays);
        QFETCH(bool, kept);
        const auto registry = this->registry(kind);
        DeviceIdentity idle;
        DeviceIdentity fresh;
        {
            const auto store = registry->open();
            idle = m_calls.registerOne(*store).value();
            fresh = m_calls.registerOne(*store).value();
        }
        registry->age(idle.uid, idleDays);

        const auto store = registry->open(expiryDays);
        // The sweep runs on the writer thread at start; a registration behind it waits for it.
        QVERIFY(m_calls.registerOne(*store));
        QCOMPARE(m_calls.contains(*store, idle.uid), kept);
        QCOMPARE(m_calls.findUid(*store, idle.authToken).has_value(), kept);
        QVERIFY(m_calls.contains(*store, fresh.uid));
        QCOMPARE(m_calls.findUid(*store, fresh.authToken), fresh.uid);
    }

    void aDeviceSeenAgainIsNotExpired_data() { kinds(); }
    void aDeviceSeenAgainIsNotExpired()
    {
        QFETCH(QString, kind);
        const auto registry = this->registry(kind);
        DeviceIdentity device;
        {
            const auto store = registry->open();
            device = m_calls.registerOne(*store).value();
        }
        registry->age(device.uid, 31);
        registry->open(3650)->touch(device.uid);
        const auto store = registry->open(30);
        QVERIFY(m_calls.registerOne(*store));
        QVERIFY(m_calls.contains(*store, device.uid));
    }

    void expiredDevicesFreeTheirPlaceUnderTheCap_data() { kinds(); }
    void expiredDevicesFreeTheirPlaceUnderTheCap()
    {
        QFETCH(QString, kind);
        const auto registry = this->registry(kind);
        DeviceIdentity idle;
        {
            const auto store = registry->open();
            idle = m_calls.registerOne(*store, 2).value();
            QVERIFY(m_calls.registerOne(*store, 2));
            QVERIFY(!m_calls.registerOne(*store, 2));
        }
        registry->age(idle.uid, 31);
        const auto store = registry->open(30);
        QVERIFY(m_calls.registerOne(*store, 2));
        QVERIFY(!m_calls.registerOne(*store, 2));
    }
};

QTEST_GUILESS_MAIN(RelayDeviceStoreTest)
#include "relay_device_store_test.moc"

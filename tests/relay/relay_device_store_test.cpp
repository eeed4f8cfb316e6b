/*
 * Checks how the device store expires idle devices and counts them against its cap, on a SQLite
 * file in a temporary folder. Each case registers devices through one store, closes it, moves
 * last_seen back through a separate SQLite connection, and opens a new store whose sweep at start
 * has to keep or remove them. Registration answers asynchronously, so registerOne() turns it into
 * a blocking call, which also serves to wait for the sweep.
 */
#include "store/device_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <sqlite3.h>

#include <filesystem>
#include <optional>

using zantrel::relayserver::DeviceIdentity;
using zantrel::relayserver::DeviceStore;

namespace {

// What a device last seen that many days ago looks like on disk.
void ageDevice(const std::filesystem::path &file, const std::string &uid, int days)
{
    // The callers end their store before this opens the file, so the change does not compete with
    // a writer thread.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *update = nullptr;
    // last_seen is in Unix seconds: 31 days puts it 2,678,400 seconds before SQLite's current
    // time.
    QCOMPARE(sqlite3_prepare_v2(db, "UPDATE devices SET last_seen = unixepoch() - ? * 86400 WHERE uid = ?", -1,
                                &update, nullptr),
             SQLITE_OK);
    sqlite3_bind_int(update, 1, days);
    sqlite3_bind_text(update, 2, uid.c_str(), -1, SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(update), SQLITE_DONE);
    // An UPDATE that matches no row also ends in SQLITE_DONE, so only the change count shows that
    // the uid was found.
    QCOMPARE(sqlite3_changes(db), 1);
    sqlite3_finalize(update);
    sqlite3_close(db);
}

} // namespace

class RelayDeviceStoreTest : public QObject
{
    Q_OBJECT

private:
    // One reply context for the whole run: the writer thread may still be leaving post()
    // when the answer has run, so it must outlive every store.
    boost::asio::io_context m_replies;

    // Returns the new identity, or nothing when the cap refuses it; a failure in the store is
    // thrown. The default cap is far above what the cases register.
    std::optional<DeviceIdentity> registerOne(DeviceStore &store, std::size_t maxDevices = 100)
    {
        // The previous call's run() left the context stopped, and without a restart the next run()
        // would return at once with no answer.
        m_replies.restart();
        // The answer comes from the writer thread: run() must wait for it, not return idle.
        auto pending = boost::asio::make_work_guard(m_replies);
        std::optional<DeviceIdentity> registered;
        std::exception_ptr failed;
        // The handler runs inside run() on this thread, so the locals it captures by reference are
        // still alive and need no lock. It drops the work guard on success and on failure alike;
        // otherwise run() would never return.
        store.registerDevice(maxDevices, m_replies.get_executor(),
                             [&](std::exception_ptr failure, std::optional<DeviceIdentity> identity) {
                                 failed = failure;
                                 registered = std::move(identity);
                                 pending.reset();
                             });
        m_replies.run();
        if (failed) {
            std::rethrow_exception(failed);
        }
        return registered;
    }

private slots:
    void idleDevicesExpireOnlyWhenAsked_data()
    {
        QTest::addColumn<unsigned>("expiryDays");
        QTest::addColumn<int>("idleDays");
        QTest::addColumn<bool>("kept");

        QTest::newRow("expiry off keeps a year-old device") << 0U << 365 << true;
        // 29 and 31 lie a full day on either side of 30, so the seconds that the test itself takes
        // cannot change the outcome.
        QTest::newRow("idle shorter than the expiry") << 30U << 29 << true;
        QTest::newRow("idle longer than the expiry") << 30U << 31 << false;
    }

    void idleDevicesExpireOnlyWhenAsked()
    {
        QFETCH(unsigned, expiryDays);
        QFETCH(int, idleDays);
        QFETCH(bool, kept);
        const QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath("devices.sqlite").toStdString();
        DeviceIdentity idle;
        // Never aged, so it must survive in every row and shows that the sweep picks by age.
        DeviceIdentity fresh;
        {
            DeviceStore store(file);
            idle = registerOne(store).value();
            fresh = registerOne(store).value();
        }
        ageDevice(file, idle.uid, idleDays);

        DeviceStore store(file, expiryDays);
        // The sweep runs on the writer thread at start; a registration behind it waits for it.
        QVERIFY(registerOne(store));
        // Lookup by uid and lookup by token must agree: an expired device may not stay reachable
        // through either.
        QCOMPARE(store.contains(idle.uid), kept);
        QCOMPARE(store.findUidByToken(idle.authToken).has_value(), kept);
        QVERIFY(store.contains(fresh.uid));
        QCOMPARE(store.findUidByToken(fresh.authToken), fresh.uid);
    }

    void aDeviceSeenAgainIsNotExpired()
    {
        const QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath("devices.sqlite").toStdString();
        DeviceIdentity device;
        {
            DeviceStore store(file);
            device = registerOne(store).value();
        }
        ageDevice(file, device.uid, 31);
        {
            // The expiry of 3650 days lets the device, idle for 31, survive this store's sweep so
            // that touch() can renew it. The block then ends the store, and the next one must find
            // the new time in the file.
            DeviceStore store(file, 3650);
            store.touch(device.uid);
        }
        DeviceStore store(file, 30);
        QVERIFY(registerOne(store));
        QVERIFY(store.contains(device.uid));
    }

    void expiredDevicesFreeTheirPlaceUnderTheCap()
    {
        const QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath("devices.sqlite").toStdString();
        DeviceIdentity idle;
        {
            // Fills the cap of 2 and proves it with a refused third registration, so a later
            // success can only come from a freed place.
            DeviceStore store(file);
            idle = registerOne(store, 2).value();
            QVERIFY(registerOne(store, 2));
            QVERIFY(!registerOne(store, 2));
        }
        ageDevice(file, idle.uid, 31);
        DeviceStore store(file, 30);
        // The sweep leaves one device, this registration makes two, and the next is refused:
        // exactly one place was freed. It also shows that the cap is counted after the sweep.
        QVERIFY(registerOne(store, 2));
        QVERIFY(!registerOne(store, 2));
    }
};

QTEST_GUILESS_MAIN(RelayDeviceStoreTest)
#include "relay_device_store_test.moc"

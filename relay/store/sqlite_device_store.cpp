/*
 * Stores devices in one SQLite table through two connections. Registrations, last-seen updates and
 * expiry are queued to the single writer thread and use the write connection, so they run one
 * after another without a lock. Lookups run on the calling thread and share the read connection
 * under a mutex. Registrations and lookups hand their result or exception to the base class, which
 * posts it to the caller's executor. The schema must be ready before the read connection opens,
 * and the writer must be joined before either connection closes.
 */
#include "store/sqlite_device_store.h"

#include "store/credentials.h"

#include <sqlite3.h>

#include <boost/asio/post.hpp>

#include <memory>

namespace zantrel::relayserver {

namespace {

struct StatementDeleter
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The message belongs to the connection's latest failed call, so this must run before anything
// else uses the connection. It is copied into the exception before unwinding finalizes the
// caller's statement.
[[noreturn]] void fail(sqlite3 *db, const std::string &action)
{
    throw StoreError(action + ": " + sqlite3_errmsg(db));
}

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fail(db, "cannot prepare a database query");
    }
    return Statement(statement);
}

// SQLite copies the bound bytes (SQLITE_TRANSIENT), so temporaries are fine.
void bindText(sqlite3 *db, sqlite3_stmt *statement, int index, const std::string &text)
{
    if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        fail(db, "cannot bind a query value");
    }
}

void bindHash(sqlite3 *db, sqlite3_stmt *statement, int index, const TokenHash &hash)
{
    if (sqlite3_bind_blob(statement, index, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        fail(db, "cannot bind a query value");
    }
}

// How long a call waits for a lock held by another connection before it fails as busy: ten
// seconds.
constexpr int busyTimeoutMs = 10'000;

sqlite3 *openDatabase(const std::string &path)
{
    sqlite3 *db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one at
    // the same time. The single writer thread and m_readMutex keep to that.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. It holds the reason and must
        // still be closed, so the text is copied first; closing a null handle does nothing.
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StoreError("cannot open the database " + path + ": " + reason);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return db;
}

void execute(sqlite3 *db, const char *sql, const std::string &path)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw StoreError("cannot use the database " + path + ": " + sqlite3_errmsg(db));
    }
}

bool hasColumn(sqlite3 *db, const char *column)
{
    const auto columns = prepare(db, "SELECT 1 FROM pragma_table_info('devices') WHERE name = ?");
    bindText(db, columns.get(), 1, column);
    return sqlite3_step(columns.get()) == SQLITE_ROW;
}

// Write-ahead logging with full sync: a registration is on disk when it is answered, at one
// sync per registration, and lookups read while a write syncs.
void prepareSchema(sqlite3 *db, const std::string &path)
{
    execute(db,
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
            "CREATE TABLE IF NOT EXISTS devices ("
            " uid TEXT PRIMARY KEY NOT NULL,"
            " token_hash BLOB NOT NULL UNIQUE,"
            " registered_at INTEGER NOT NULL) STRICT",
            path);
    // Registries from before idle expiry count their devices as seen when they registered.
    if (!hasColumn(db, "last_seen")) {
        // A new table comes through here too, since the CREATE TABLE above has no last_seen. One
        // transaction covers both steps: if the column were kept without the update, the next
        // start would find it and skip this, and expiry would take the devices, with last_seen at
        // 0, for long idle.
        execute(db,
                "BEGIN; ALTER TABLE devices ADD COLUMN last_seen INTEGER NOT NULL DEFAULT 0;"
                "UPDATE devices SET last_seen = registered_at; COMMIT",
                path);
    }
    // Must follow the step above, which makes sure the column exists. The index lets expiry find
    // old rows without scanning the table.
    execute(db, "CREATE INDEX IF NOT EXISTS devices_last_seen ON devices (last_seen)", path);
}

} // namespace

SqliteDeviceStore::SqliteDeviceStore(const std::filesystem::path &file, unsigned idleExpiryDays)
    : m_idleExpiryDays(idleExpiryDays)
{
    const std::string path = file.string();
    try {
        m_writeDb = openDatabase(path);
        prepareSchema(m_writeDb, path);
        m_readDb = openDatabase(path);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the connections are closed
        // here. One that was not opened is still null, which sqlite3_close accepts.
        sqlite3_close(m_readDb);
        sqlite3_close(m_writeDb);
        throw;
    }
    if (m_idleExpiryDays > 0) {
        // Posted so that the first sweep already runs on the writer thread, where the write
        // connection and the timer are used, and the constructor does not wait for it.
        boost::asio::post(m_writer, [this] { sweepHourly(m_expiryTimer, [this] { expireIdle(); }); });
    }
}

SqliteDeviceStore::~SqliteDeviceStore()
{
    close();
    sqlite3_close(m_readDb);
    sqlite3_close(m_writeDb);
}

void SqliteDeviceStore::close()
{
    // A pending hourly wait counts as work for the pool and would keep join from returning. The
    // cancel is posted because the timer is not safe to use from two threads at once.
    boost::asio::post(m_writer, [this] { m_expiryTimer.cancel(); });
    m_writer.join();
}

void SqliteDeviceStore::registerDevice(std::size_t maxDevices, boost::asio::any_io_executor replyOn, RegistrationHandler handler)
{
    // Counting and inserting are one task on the only writer thread, so no other registration gets
    // between them. With a limit of 100 and 99 devices stored, two requests give one identity and
    // one empty answer.
    boost::asio::post(m_writer, [this, maxDevices, replyOn = std::move(replyOn), handler = std::move(handler)]() mutable {
        answer(replyOn, std::move(handler), [&]() -> std::optional<DeviceIdentity> {
            if (countDevices() >= maxDevices) {
                return std::nullopt;
            }
            return insertDevice();
        });
    });
}

void SqliteDeviceStore::touch(const std::string &uid)
{
    // Without expiry nothing reads last_seen, so the write and its disk sync are spared.
    if (m_idleExpiryDays == 0) {
        return;
    }
    boost::asio::post(m_writer, [this, uid] {
        const auto update = prepare(m_writeDb, "UPDATE devices SET last_seen = unixepoch() WHERE uid = ?");
        bindText(m_writeDb, update.get(), 1, uid);
        // A failed note only brings the device's expiry nearer; the log has the database's own
        // complaints already.
        sqlite3_step(update.get());
    });
}

DeviceIdentity SqliteDeviceStore::insertDevice()
{
    DeviceIdentity identity{newDeviceUid(), newAuthToken()};
    const auto insert = prepare(
        m_writeDb, "INSERT INTO devices (uid, token_hash, registered_at, last_seen) VALUES (?, ?, unixepoch(), unixepoch())");
    bindText(m_writeDb, insert.get(), 1, identity.uid);
    bindHash(m_writeDb, insert.get(), 2, hashToken(identity.authToken));
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        fail(m_writeDb, "cannot store a new device");
    }
    // The count is set by now because registerDevice calls countDevices first; calling this
    // without it would dereference an empty optional. It rises only once the row is stored.
    ++*m_deviceCount;
    return identity;
}

std::size_t SqliteDeviceStore::countDevices()
{
    // The table is counted on first use and after an expiry that removed devices; between those,
    // insertDevice keeps the number current.
    if (!m_deviceCount) {
        const auto count = prepare(m_writeDb, "SELECT count(*) FROM devices");
        if (sqlite3_step(count.get()) != SQLITE_ROW) {
            fail(m_writeDb, "cannot count the devices");
        }
        m_deviceCount = static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
    }
    return *m_deviceCount;
}

void SqliteDeviceStore::expireIdle()
{
    // 30 days come to 2,592,000 seconds; a device last seen exactly that long ago is still kept.
    const auto remove = prepare(m_writeDb, "DELETE FROM devices WHERE last_seen < unixepoch() - ? * 86400");
    sqlite3_bind_int64(remove.get(), 1, m_idleExpiryDays);
    if (sqlite3_step(remove.get()) == SQLITE_DONE && sqlite3_changes(m_writeDb) > 0) {
        // Dropped rather than adjusted, so the next registration counts afresh. A failed delete
        // leaves the count alone, and the next hourly run tries again.
        m_deviceCount.reset();
    }
}

void SqliteDeviceStore::findUidByToken(const std::string &token, boost::asio::any_io_executor replyOn, UidHandler handler)
{
    // Capturing the token by reference is enough, since answer runs the lookup before it returns
    // and posts only the result.
    answer(replyOn, std::move(handler), [&] { return readUidByToken(token); });
}

void SqliteDeviceStore::contains(const std::string &uid, boost::asio::any_io_executor replyOn, PresenceHandler handler)
{
    answer(replyOn, std::move(handler), [&] { return readContains(uid); });
}

std::optional<std::string> SqliteDeviceStore::readUidByToken(const std::string &token)
{
    // Taken before the statement is prepared, so the statement is finalized before the lock is
    // released, and an error message is read while still holding it.
    const std::lock_guard lock(m_readMutex);
    const auto select = prepare(m_readDb, "SELECT uid FROM devices WHERE token_hash = ?");
    bindHash(m_readDb, select.get(), 1, hashToken(token));
    switch (sqlite3_step(select.get())) {
    case SQLITE_ROW:
        // The text belongs to the statement and is gone once that is finalized, so it is copied
        // into a string here.
        return std::string(reinterpret_cast<const char *>(sqlite3_column_text(select.get(), 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
    case SQLITE_DONE:
        return std::nullopt;
    default:
        fail(m_readDb, "cannot look up a token");
    }
}

bool SqliteDeviceStore::readContains(const std::string &uid)
{
    const std::lock_guard lock(m_readMutex);
    const auto select = prepare(m_readDb, "SELECT 1 FROM devices WHERE uid = ?");
    bindText(m_readDb, select.get(), 1, uid);
    switch (sqlite3_step(select.get())) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        fail(m_readDb, "cannot look up a device");
    }
}

} // namespace zantrel::relayserver

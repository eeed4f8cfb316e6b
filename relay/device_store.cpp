/*
 * Keeps devices in one SQLite table and answers registrations and lookups from it. The methods
 * share a single connection, and each holds m_mutex from preparing its statement to reading the
 * result. Tokens are hashed before they are bound, both when stored and when looked up, so a
 * lookup compares hashes and the plain token exists just in what registerDevice() returns.
 * Failures of SQLite calls leave as StoreError.
 */
#include "device_store.h"

#include "credentials.h"

#include <sqlite3.h>

#include <memory>

namespace zantrel::relayserver {

namespace {

struct StatementDeleter
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// sqlite3_errmsg describes the latest call on the connection, so this must run before any other
// call on db, and with the lock still held once the store is shared.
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

} // namespace

DeviceStore::DeviceStore(const std::filesystem::path &file)
{
    const std::string path = file.string();
    // NOMUTEX turns off SQLite's own locking of the connection; m_mutex takes its place, so a new
    // method that uses m_db has to lock it too.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed. It is null when SQLite could not allocate one. The text is copied first, since
        // closing frees it.
        const std::string reason = m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw StoreError("cannot open the database " + path + ": " + reason);
    }
    // Write-ahead logging with full sync: a registration is still on disk when it is answered,
    // at one sync per registration instead of the rollback journal's several.
    const char *schema = "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                         "CREATE TABLE IF NOT EXISTS devices ("
                         " uid TEXT PRIMARY KEY NOT NULL,"
                         " token_hash BLOB NOT NULL UNIQUE,"
                         " registered_at INTEGER NOT NULL) STRICT";
    if (sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // closed here.
        const std::string reason = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        throw StoreError("cannot use the database " + path + ": " + reason);
    }
}

DeviceStore::~DeviceStore()
{
    sqlite3_close(m_db);
}

DeviceIdentity DeviceStore::registerDevice()
{
    // The identity is made before the lock is taken, so other threads do not wait for it.
    DeviceIdentity identity{newDeviceUid(), newAuthToken()};
    const std::lock_guard lock(m_mutex);
    // Declared after the lock, the statement is finalized before the mutex is released. The other
    // methods rely on the same order.
    const auto insert = prepare(m_db, "INSERT INTO devices (uid, token_hash, registered_at) VALUES (?, ?, unixepoch())");
    bindText(m_db, insert.get(), 1, identity.uid);
    bindHash(m_db, insert.get(), 2, hashToken(identity.authToken));
    // A duplicate UID or token hash breaks a table constraint and ends here as StoreError; no
    // second identity is tried.
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        fail(m_db, "cannot store a new device");
    }
    return identity;
}

std::optional<std::string> DeviceStore::findUidByToken(const std::string &token)
{
    const std::lock_guard lock(m_mutex);
    const auto select = prepare(m_db, "SELECT uid FROM devices WHERE token_hash = ?");
    bindHash(m_db, select.get(), 1, hashToken(token));
    switch (sqlite3_step(select.get())) {
    case SQLITE_ROW:
        // The column's bytes belong to the statement and go with it, so they are copied into a
        // string before it is finalized. token_hash is UNIQUE, so one step finds the sole match.
        return std::string(reinterpret_cast<const char *>(sqlite3_column_text(select.get(), 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
    case SQLITE_DONE:
        return std::nullopt;
    default:
        fail(m_db, "cannot look up a token");
    }
}

bool DeviceStore::contains(const std::string &uid)
{
    const std::lock_guard lock(m_mutex);
    const auto select = prepare(m_db, "SELECT 1 FROM devices WHERE uid = ?");
    bindText(m_db, select.get(), 1, uid);
    switch (sqlite3_step(select.get())) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        fail(m_db, "cannot look up a device");
    }
}

} // namespace zantrel::relayserver

/*
 * Keeps the registry of devices in PostgreSQL. The constructor brings the schema up to date before
 * any work is posted; after that registrations, last-seen notes and the idle sweep go through
 * m_writer on one connection, and lookups through m_readers, each borrowing a connection for its
 * query. A separate count row limits registrations, so whatever adds or deletes devices must
 * change that row in the same statement.
 */
#include "cluster/postgres_device_store.h"

#include "operator/relay_log.h"
#include "store/credentials.h"

#include <libpq-fe.h>

#include <boost/asio/post.hpp>

#include <array>
#include <string_view>

namespace zantrel::relayserver {

namespace {


// Held while the schema changes, so nodes starting together migrate one after the other.
constexpr std::string_view migrationLock = "34447074186650988";

// Each step takes the schema from its own version (its index) to the next; steps are only
// ever added at the end.
const std::array<std::array<const char *, 4>, 1> migrations{{{
    "CREATE TABLE IF NOT EXISTS relay_devices ("
    " uid text PRIMARY KEY,"
    " token_hash bytea NOT NULL UNIQUE,"
    " registered_at timestamptz NOT NULL DEFAULT now(),"
    " last_seen timestamptz NOT NULL DEFAULT now())",
    "CREATE INDEX IF NOT EXISTS relay_devices_last_seen ON relay_devices (last_seen)",
    "CREATE TABLE IF NOT EXISTS relay_device_count (devices bigint NOT NULL)",
    "INSERT INTO relay_device_count (devices) SELECT count(*) FROM relay_devices",
}}};

// Only a view: the hash must live until the statement that uses it has run.
std::string_view bytes(const TokenHash &hash)
{
    return {reinterpret_cast<const char *>(hash.data()), hash.size()};
}

// Only what newDeviceUid makes was ever registered; anything else is not asked about, so a
// text the server refuses (a NUL) never costs a reader its connection.
bool couldBeIssued(const std::string &uid)
{
    return uid.size() == 36 && uid.find('\0') == std::string::npos;
}

} // namespace

PostgresDeviceStore::PostgresDeviceStore(const PgSettings &settings, unsigned idleExpiryDays)
    : m_idleExpiryDays(idleExpiryDays)
    , m_writeDb(settings)
{
    // No server is contacted here, as a PgConnection connects at its first statement. migrate()
    // makes the first contact, and its StoreError leaves the constructor.
    for (std::size_t i = 0; i < readerCount; ++i) {
        m_idleReaders.push_back(std::make_unique<PgConnection>(settings));
    }
    migrate();
    // Zero days turns expiry off on this node. The sweep is started on m_writer because it uses
    // m_writeDb, and close() cancels the timer there too.
    if (m_idleExpiryDays > 0) {
        boost::asio::post(m_writer, [this] { sweepHourly(m_expiryTimer, [this] { expireIdle(); }); });
    }
}

PostgresDeviceStore::~PostgresDeviceStore()
{
    close();
}

void PostgresDeviceStore::close()
{
    // Posted ahead of the join, so the cancel takes its turn behind the writes already queued.
    boost::asio::post(m_writer, [this] { m_expiryTimer.cancel(); });
    m_writer.join();
    m_readers.join();
}

void PostgresDeviceStore::migrate()
{
    m_writeDb.run("BEGIN");
    // Taken before even relay_schema is created, since two nodes running CREATE TABLE IF NOT
    // EXISTS at once can still collide. The lock ends with the transaction, so a node that waited
    // reads the version the other committed. The wait counts towards the connection's 5 s
    // statement timeout.
    m_writeDb.run("SELECT pg_advisory_xact_lock($1::bigint)", {{migrationLock}});
    m_writeDb.run("CREATE TABLE IF NOT EXISTS relay_schema (version integer NOT NULL)");
    // An empty table, as on the first start, gives 0 rather than null.
    const auto found = m_writeDb.run("SELECT coalesce(max(version), 0) FROM relay_schema");
    const std::size_t version = std::stoul(PQgetvalue(found.get(), 0, 0));
    if (version > migrations.size()) {
        throw StoreError("the PostgreSQL registry's schema is version " + std::to_string(version) + ", newer than this relay's "
                         + std::to_string(migrations.size()));
    }
    // From version 0 the step at index 0 runs; from version 1 there is nothing left to do. A
    // statement the server refuses makes run() drop the connection, which rolls back the steps
    // before it.
    for (std::size_t step = version; step < migrations.size(); ++step) {
        // All four slots of a step are run, so each must hold a statement; one left out would be a
        // null pointer.
        for (const char *statement : migrations[step]) {
            m_writeDb.run(statement);
        }
    }
    // Replacing the row keeps just one, whether the table was empty or held an older version.
    m_writeDb.run("DELETE FROM relay_schema");
    m_writeDb.run("INSERT INTO relay_schema (version) VALUES ($1::integer)", {{std::to_string(migrations.size())}});
    m_writeDb.run("COMMIT");
}

// One statement: the count row is taken and the device added together, or neither.
void PostgresDeviceStore::registerDevice(std::size_t maxDevices, boost::asio::any_io_executor replyOn, RegistrationHandler handler)
{
    boost::asio::post(m_writer, [this, maxDevices, replyOn = std::move(replyOn), handler = std::move(handler)]() mutable {
        answer(replyOn, std::move(handler), [&]() -> std::optional<DeviceIdentity> {
            DeviceIdentity identity{newDeviceUid(), newAuthToken()};
            const TokenHash hash = hashToken(identity.authToken);
            // With a limit of 100, a count of 99 becomes 100 and the device is added; the next
            // registration finds no row with devices < 100, so `counted` is empty and nothing is
            // inserted. Updating the row locks it, so registrations from several nodes pass the
            // limit check one at a time.
            const auto inserted = m_writeDb.run(
                "WITH counted AS (UPDATE relay_device_count SET devices = devices + 1 WHERE devices < $3::bigint RETURNING 1)"
                " INSERT INTO relay_devices (uid, token_hash) SELECT $1::text, $2::bytea FROM counted",
                {{identity.uid}, {bytes(hash), true}, {std::to_string(maxDevices)}});
            // The count is that of the outer INSERT: "0" means the registry is full, which is
            // answered with no identity rather than an error.
            if (std::string_view(PQcmdTuples(inserted.get())) != "1") {
                return std::nullopt;
            }
            return identity;
        });
    });
}

// Noted whatever this node's expiry, as another node's sweep reads it too.
void PostgresDeviceStore::touch(const std::string &uid)
{
    boost::asio::post(m_writer, [this, uid] {
        try {
            m_writeDb.run("UPDATE relay_devices SET last_seen = now() WHERE uid = $1", {{uid}});
        } catch (const StoreError &) {
            // A lost note only brings the device's expiry nearer.
        }
    });
}

// Safe on every node at once: a row two sweeps find is deleted, and counted off, by one.
void PostgresDeviceStore::expireIdle()
{
    try {
        // If 3 devices go, a count of 40 becomes 37; if none do, it stays. Deleting without this
        // update would leave places that registerDevice() never gives out again.
        m_writeDb.run("WITH gone AS (DELETE FROM relay_devices WHERE last_seen < now() - make_interval(days => $1::integer)"
                      " RETURNING 1)"
                      " UPDATE relay_device_count SET devices = devices - (SELECT count(*) FROM gone)",
                      {{std::to_string(m_idleExpiryDays)}});
    } catch (const StoreError &e) {
        logLine(LogLevel::warning, std::string("idle devices not expired this time: ") + e.what());
    }
}

template<typename Result, typename Query>
void PostgresDeviceStore::lookUp(boost::asio::any_io_executor replyOn, std::function<void(std::exception_ptr, Result)> handler, Query query)
{
    boost::asio::post(m_readers, [this, replyOn = std::move(replyOn), handler = std::move(handler), query = std::move(query)]() mutable {
        // As many connections as threads: one is always idle here.
        std::unique_ptr<PgConnection> connection;
        {
            // The lock covers only the borrowing, so queries run side by side. The last connection
            // returned is taken first, so under light load few of them are ever opened.
            const std::lock_guard lock(m_readersMutex);
            connection = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        }
        answer(replyOn, std::move(handler), [&] { return query(*connection); });
        // Each borrowed connection must come back, or a later lookup would call back() on an empty
        // list. One dropped by a failed statement returns as well, and connects again when next
        // used.
        const std::lock_guard lock(m_readersMutex);
        m_idleReaders.push_back(std::move(connection));
    });
}

void PostgresDeviceStore::findUidByToken(const std::string &token, boost::asio::any_io_executor replyOn, UidHandler handler)
{
    // Hashed before posting, so the task carries the hash and not the token, and the hash lives in
    // the query for as long as bytes() points to it.
    lookUp<std::optional<std::string>>(std::move(replyOn), std::move(handler),
                                       [hash = hashToken(token)](PgConnection &db) -> std::optional<std::string> {
                                           const auto found = db.run("SELECT uid FROM relay_devices WHERE token_hash = $1::bytea",
                                                                     {{bytes(hash), true}});
                                           if (PQntuples(found.get()) == 0) {
                                               return std::nullopt;
                                           }
                                           // Copied because the text belongs to `found` and is
                                           // freed with it. The hash column is unique, so there is
                                           // at most one row.
                                           return std::string(PQgetvalue(found.get(), 0, 0));
                                       });
}

void PostgresDeviceStore::contains(const std::string &uid, boost::asio::any_io_executor replyOn, PresenceHandler handler)
{
    // Answered without borrowing a connection. Passing this check proves nothing yet; the query
    // decides.
    if (!couldBeIssued(uid)) {
        answer(replyOn, std::move(handler), [] { return false; });
        return;
    }
    lookUp<bool>(std::move(replyOn), std::move(handler), [uid](PgConnection &db) {
        return PQntuples(db.run("SELECT 1 FROM relay_devices WHERE uid = $1", {{uid}}).get()) > 0;
    });
}

} // namespace zantrel::relayserver

/*
 * Keeps the received codes in an SQLite file over a connection of its own. Construction opens and
 * checks the file; if that fails, the file is renamed aside and a new one is started, and only a
 * second failure reaches the caller. Later operations report trouble as PlatformError with the
 * database's own text. Writing and trimming open no transaction themselves, so the caller groups
 * them between begin and commit.
 */
#include "features/receiver/history/received_history_database.h"

#include "core/errors.h"
#include "core/logging.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace zantrel::receiver {

namespace {

// Raised whenever the rows change shape; a file from a newer version is set aside, not misread.
constexpr int schemaVersion = 1;

// Qt's connection names are shared by the whole process, and adding a name again replaces the
// earlier connection; counting gives each object its own.
QAtomicInteger<quint64> connectionCount;

[[noreturn]] void fail(const QString &what, const QSqlError &error)
{
    throw PlatformError(QStringLiteral("%1: %2").arg(what, error.text()));
}

QSqlQuery run(QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query(database);
    if (!query.exec(statement)) {
        fail(statement, query.lastError());
    }
    return query;
}

// Reads the first column of the first row. The query ends with the function, so no half-read
// statement stays open on the file.
QVariant single(QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query = run(database, statement);
    if (!query.next()) {
        throw PlatformError(QStringLiteral("%1: no answer").arg(statement));
    }
    return query.value(0);
}

} // namespace

ReceivedHistoryDatabase::ReceivedHistoryDatabase(const QString &path)
    : m_path(path)
    , m_connectionName(QStringLiteral("zantrel-received-history-%1").arg(++connectionCount))
{
    try {
        open();
        return;
    } catch (const PlatformError &error) {
        // Closed before the rename, since Windows refuses to rename a file that is open, and so
        // the name is free for the second try.
        close();
        setAside(error.text());
    }
    try {
        open();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // removed here.
        close();
        throw;
    }
}

ReceivedHistoryDatabase::~ReceivedHistoryDatabase()
{
    close();
}

void ReceivedHistoryDatabase::open()
{
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!m_database.isValid()) {
        throw PlatformError(QStringLiteral("the SQLite driver of Qt is missing"));
    }
    m_database.setDatabaseName(m_path);
    if (!m_database.open()) {
        fail(QStringLiteral("cannot open %1").arg(m_path), m_database.lastError());
    }
    // Nothing is written before the file is known to be ours: one set aside stays as it was.
    const QString check = single(m_database, QStringLiteral("PRAGMA quick_check")).toString();
    // The check answers with the single row "ok" or with rows describing the damage, the first of
    // which goes into the failure.
    if (check != QLatin1String("ok")) {
        throw PlatformError(QStringLiteral("damaged: %1").arg(check));
    }
    // SQLite reports 0 for a file that never had a version set, so a new file goes on to create
    // the table.
    const int version = single(m_database, QStringLiteral("PRAGMA user_version")).toInt();
    if (version > schemaVersion) {
        throw PlatformError(QStringLiteral("written by a newer version (%1)").arg(version));
    }
    // A kill loses nothing already committed, and a commit need not wait for the disk.
    run(m_database, QStringLiteral("PRAGMA journal_mode=WAL"));
    run(m_database, QStringLiteral("PRAGMA synchronous=NORMAL"));
    // Deleted rows are overwritten with zeros instead of lingering in free pages.
    run(m_database, QStringLiteral("PRAGMA secure_delete=ON"));
    if (version < schemaVersion) {
        run(m_database, QStringLiteral("CREATE TABLE IF NOT EXISTS received_codes ("
                                       "key INTEGER PRIMARY KEY, message_id TEXT NOT NULL, sender TEXT NOT NULL, "
                                       "code TEXT NOT NULL, received_at INTEGER NOT NULL, mode TEXT NOT NULL, "
                                       "status TEXT NOT NULL, error TEXT)"));
        // Set after the table exists: if creation is cut short, the version is still 0, and the
        // next open repeats it, with IF NOT EXISTS passing over a finished table.
        run(m_database, QStringLiteral("PRAGMA user_version=%1").arg(schemaVersion));
    }
    // The columns this version reads are all there.
    run(m_database, QStringLiteral("SELECT key, message_id, sender, code, received_at, mode, status, error "
                                   "FROM received_codes LIMIT 0"));
}

void ReceivedHistoryDatabase::close()
{
    if (m_database.isValid()) {
        m_database.close();
    }
    // Our handle must go first: Qt warns that a connection is still in use if it is removed while
    // a copy of it remains.
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void ReceivedHistoryDatabase::setAside(const QString &reason)
{
    const QString aside = QStringLiteral("%1.unreadable-%2")
                              .arg(m_path, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
    // A file that does not exist needs no move. If the move fails, construction fails too, rather
    // than write over the rows.
    if (QFile::exists(m_path) && !QFile::rename(m_path, aside)) {
        throw PlatformError(QStringLiteral("%1 cannot be read (%2) nor moved aside").arg(m_path, reason));
    }
    // The journal belongs to the file set aside; the shared-memory index is rebuilt from it.
    for (const QLatin1String suffix : {QLatin1String("-wal"), QLatin1String("-journal")}) {
        // SQLite finds a journal by the database's name plus the suffix, so it must take the new
        // name to stay with its file, and must not lie beside the fresh one.
        if (QFile::exists(m_path + suffix)) {
            QFile::rename(m_path + suffix, aside + suffix);
        }
    }
    QFile::remove(m_path + QLatin1String("-shm"));
    qCWarning(receiverLog).noquote() << "the received codes file" << m_path << "cannot be read (" << reason
                                     << "); set aside as" << aside << "and started afresh";
}

QList<ReceivedQrEntry> ReceivedHistoryDatabase::load()
{
    // The column order here fixes the numbers passed to value() below. The limit counts rows
    // before unreadable ones are left out, so the list can be shorter than the table allows.
    QSqlQuery query = run(m_database, QStringLiteral("SELECT key, message_id, sender, code, received_at, mode, status, error "
                                                     "FROM received_codes ORDER BY key DESC LIMIT %1")
                                          .arg(maxEntries));
    QList<ReceivedQrEntry> entries;
    int unreadable = 0;
    while (query.next()) {
        const std::optional<ReceiverOutputMode> mode = modeFromName(query.value(5).toString());
        const std::optional<ReceivedQrStatus> status = statusFromName(query.value(6).toString());
        // A mode or status name this version does not know skips the row but leaves it in the
        // file.
        if (!mode || !status) {
            ++unreadable;
            continue;
        }
        const QVariant error = query.value(7);
        entries.append(ReceivedQrEntry{
            .id = query.value(1).toString(),
            .from = query.value(2).toString(),
            .qrCode = query.value(3).toString(),
            .receivedAt = ReceivedAt(std::chrono::microseconds(query.value(4).toLongLong())),
            .mode = *mode,
            .status = *status,
            .error = error.isNull() ? std::nullopt : std::optional<QString>(error.toString()),
            .key = query.value(0).toLongLong(),
        });
    }
    if (unreadable > 0) {
        qCWarning(receiverLog) << "left out" << unreadable << "rows of" << m_path << "this version cannot read";
    }
    return entries;
}

void ReceivedHistoryDatabase::begin()
{
    if (!m_database.transaction()) {
        fail(QStringLiteral("cannot begin a transaction in %1").arg(m_path), m_database.lastError());
    }
}

void ReceivedHistoryDatabase::commit()
{
    if (!m_database.commit()) {
        fail(QStringLiteral("cannot commit to %1").arg(m_path), m_database.lastError());
    }
}

void ReceivedHistoryDatabase::rollback()
{
    // The result is not checked, so a rollback after a failed write does not replace the first
    // error with another.
    m_database.rollback();
}

void ReceivedHistoryDatabase::save(const ReceivedQrEntry &entry)
{
    QSqlQuery query(m_database);
    // The key is the primary key, so saving an entry again replaces its row, for instance when its
    // status has changed.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO received_codes "
                                 "(key, message_id, sender, code, received_at, mode, status, error) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(entry.key);
    query.addBindValue(entry.id);
    query.addBindValue(entry.from);
    query.addBindValue(entry.qrCode);
    // Must stay in step with load, which reads this number as microseconds.
    query.addBindValue(qint64(entry.receivedAt.time_since_epoch().count()));
    query.addBindValue(modeName(entry.mode));
    query.addBindValue(statusName(entry.status));
    // A null string stands for no error, which load tells apart from an empty text.
    query.addBindValue(entry.error ? QVariant(*entry.error) : QVariant(QMetaType(QMetaType::QString)));
    if (!query.exec()) {
        fail(QStringLiteral("cannot write to %1").arg(m_path), query.lastError());
    }
}

void ReceivedHistoryDatabase::trim()
{
    // The offset picks the newest row beyond the limit. With a limit of 3 and keys 1 to 5 it finds
    // key 2, and keys 1 and 2 go. With no such row the subquery is NULL, the comparison is never
    // true, and nothing is deleted.
    run(m_database, QStringLiteral("DELETE FROM received_codes WHERE key <= "
                                   "(SELECT key FROM received_codes ORDER BY key DESC LIMIT 1 OFFSET %1)")
                        .arg(maxEntries));
}

void ReceivedHistoryDatabase::removeAll()
{
    run(m_database, QStringLiteral("DELETE FROM received_codes"));
}

void ReceivedHistoryDatabase::compact()
{
    // VACUUM fails inside a transaction, so this must not be called between begin and commit. It
    // rebuilds the file without the freed pages.
    run(m_database, QStringLiteral("VACUUM"));
    // In WAL mode the rebuilt pages go to the log first. The checkpoint moves them into the file
    // and cuts the log to zero bytes, so older pages holding deleted text do not stay in it.
    run(m_database, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

} // namespace zantrel::receiver

#pragma once

#include "features/receiver/receiver_output_records.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace zantrel::receiver {

// The SQLite file that keeps the received codes table, used from one thread only. A file that
// cannot be read is renamed aside (with a log line) and a fresh one started in its place.
class ReceivedHistoryDatabase
{
public:
    // The file's folder exists. Fails with PlatformError when neither the file nor a fresh one can be used.
    explicit ReceivedHistoryDatabase(const QString &path);
    ~ReceivedHistoryDatabase();
    ReceivedHistoryDatabase(const ReceivedHistoryDatabase &) = delete;
    ReceivedHistoryDatabase &operator=(const ReceivedHistoryDatabase &) = delete;

    // Newest first; rows this version cannot read are left out.
    [[nodiscard]] QList<ReceivedQrEntry> load();

    // Writes between begin and commit land together or not at all. Each fails with PlatformError.
    void begin();
    void commit();
    void rollback();
    void save(const ReceivedQrEntry &entry);
    // Drops all rows but the newest maxEntries.
    void trim();
    void removeAll();
    // Rewrites the file without the space deleted rows held, so their text is gone from the disk.
    void compact();

    [[nodiscard]] const QString &path() const noexcept { return m_path; }

private:
    void open();
    void close();
    void setAside(const QString &reason);

    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_database;
};

} // namespace zantrel::receiver

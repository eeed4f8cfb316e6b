// The received codes table kept in its SQLite file from one run to the next: what comes back,
// what a killed run leaves, what happens to a file that cannot be read, and the 500 rows cap.
#include "core/errors.h"
#include "features/receiver/history/received_history_file.h"
#include "received_history_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace zantrel;
using namespace zantrel::test;
using receiver::ReceivedQrEntry;
using receiver::ReceivedQrStatus;
using receiver::ReceiverOutputMode;

namespace {

// Upper limit for the slow waits, in milliseconds. The QTRY macros poll and go on as soon as the
// condition holds, so a large value costs time just when a case fails.
constexpr int waitMs = 20000;
const QString closedEarly = QStringLiteral("Приложение было закрыто до вывода");

// One row as the file stores it, with the status as its text name. A NULL error reads as an empty
// string, so rows without an error are written here with QString().
struct StoredRow {
    QString code;
    QString status;
    QString error;
    bool operator==(const StoredRow &) const = default;
};

// What the file holds, newest first, read by a connection of the test's own.
QList<StoredRow> rowsInFile(const QString &path)
{
    QList<StoredRow> rows;
    {
        // The connection and its query live in an inner scope because Qt requires them to be gone
        // before removeDatabase is called; otherwise it warns that the connection is still in use.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspection"));
        database.setDatabaseName(path);
        // A file that cannot be opened, or one without the table yet, gives an empty list. That
        // lets callers poll this function while another process is still creating the table.
        if (database.open()) {
            QSqlQuery query(QStringLiteral("SELECT code, status, error FROM received_codes ORDER BY key DESC"), database);
            while (query.next()) {
                rows.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
            }
        }
    }
    // Frees the connection name, which the next call of a polling caller uses again.
    QSqlDatabase::removeDatabase(QStringLiteral("inspection"));
    return rows;
}

QByteArray contentsOf(const QString &path)
{
    // A missing or unreadable file gives the same empty array as an empty one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList codesOf(const QList<ReceivedQrEntry> &entries)
{
    QStringList codes;
    for (const ReceivedQrEntry &entry : entries) {
        codes.append(entry.qrCode);
    }
    return codes;
}

// The files set aside next to the table's.
QStringList setAside(const QDir &folder)
{
    return folder.entryList({QStringLiteral("received-codes.sqlite.unreadable-*")}, QDir::Files);
}

// A file written by a newer version: a database whose version this one does not know.
void writeNewerVersion(const QString &path)
{
    {
        // Scoped for the same reason as in rowsInFile: the handles must be gone before the
        // connection is removed.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        database.setDatabaseName(path);
        // A failed QVERIFY returns from this helper alone, not from the test that called it. The
        // caller therefore has to ask QTest::currentTestFailed() before going on.
        QVERIFY(database.open());
        QSqlQuery query(database);
        // The table has the expected name but other columns, so finding a received_codes table is
        // not enough to accept the file.
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE received_codes (key INTEGER PRIMARY KEY, payload BLOB)")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version=7")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
}

// A table written by a run, with its pages later overwritten on the disk.
void writeDamaged(const QString &path)
{
    {
        // Mode none fills the table without starting outputs. The scope ends the run before its
        // file is overwritten below.
        ReceiverRun run(path, ReceiverOutputMode::none);
        QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), waitMs);
        for (int index = 0; index < 200; ++index) {
            run.send(QStringLiteral("d%1").arg(index), QString(100, QLatin1Char('x')));
        }
        QTRY_COMPARE(run.state().entries().size(), 200);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // 200 codes of 100 characters are 20000 bytes of text alone, so the file should be well past
    // 8192 bytes; a smaller one would mean the rows had not reached it.
    QVERIFY(file.size() > 8192);
    // The first 4096 bytes stay as they were, including the 100-byte SQLite header, so the file
    // still looks like a database and the damage shows up further in. A file of 40960 bytes would
    // get 36864 bytes overwritten.
    file.seek(4096);
    file.write(QByteArray(int(file.size() - 4096), '\xA5'));
}

} // namespace

class ReceivedHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void restartKeepsRowsAndStatuses()
    {
        QTemporaryDir folder;
        // QTemporaryDir makes just the outer folder, so the run has to create "data" itself before
        // it can save anything.
        const QString path = folder.filePath(QStringLiteral("data/received-codes.sqlite"));
        QList<ReceivedQrEntry> before;
        {
            ReceiverRun run(path);
            // One item for each output in turn: a null pointer lets the first succeed, the second
            // throws, and the third, past the end of the list, succeeds again.
            run.service->outputFailures = {nullptr, std::make_exception_ptr(StateError(QStringLiteral("окно закрыто")))};
            QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), waitMs);
            run.send(QStringLiteral("a"), QStringLiteral("Код; с \"кавычками\"\nи строкой"));
            run.send(QStringLiteral("b"), QStringLiteral("не напечатан"));
            run.send(QStringLiteral("a"), QStringLiteral("тот же id, другой код"));
            QTRY_COMPARE(run.service->outputs.size(), 3u);
            // Waits for the last output's result to be recorded; otherwise the copy taken below
            // could still hold a pending row.
            QTRY_VERIFY(run.state().entries().front().status == ReceivedQrStatus::outputCompleted);
            run.notifier().selectMode(ReceiverOutputMode::none);
            run.send(QStringLiteral("c"), QStringLiteral("только в таблицу"));
            QTRY_COMPARE(run.state().entries().size(), 4);
            // Newest first: "c" at 0, the second "a" at 1, the failed "b" at 2 and the first "a"
            // at 3.
            before = run.state().entries();
        }
        QCOMPARE(before[0].status, ReceivedQrStatus::received);
        QCOMPARE(before[2].status, ReceivedQrStatus::outputFailed);

        ReceiverRun again(path);
        QTRY_VERIFY_WITH_TIMEOUT(again.isReady(), waitMs);
        QCOMPARE(again.state().entries(), before);
        QVERIFY(!again.state().lastError());
        // Restored rows are history and must not be output a second time.
        QVERIFY(again.service->outputs.empty());

        // New rows go on above the old ones, and a change to an old id touches only its own row.
        again.send(QStringLiteral("a"), QStringLiteral("новый"));
        QTRY_COMPARE(again.state().entries().size(), 5);
        QTRY_VERIFY(again.state().entries().front().status == ReceivedQrStatus::outputCompleted);
        // Keys go on from the stored ones. A counter starting over would clash with old rows,
        // since ids may repeat and cannot tell rows apart.
        QVERIFY(again.state().entries().front().key > before.front().key);
        QCOMPARE(again.state().entries().mid(1), before);
    }

    void rowsWaitingWhenTheProcessWasKilledComeBackFailed()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("received-codes.sqlite"));
        QProcess receiver;
        receiver.setProcessChannelMode(QProcess::ForwardedChannels);
        // The macro holds the path of a helper program, which gets the table's path as its one
        // argument. It has to be a separate process, because killing a run inside the test would
        // end the test too.
        receiver.start(QStringLiteral(ZANTREL_RECEIVER_UNTIL_KILLED), {path});
        QVERIFY(receiver.waitForStarted(waitMs));
        const QList<StoredRow> waiting{
            {QStringLiteral("третий ждёт"), QStringLiteral("pending"), QString()},
            {QStringLiteral("второй\r\nнабирается"), QStringLiteral("pending"), QString()},
            {QStringLiteral("первый; \"набран\""), QStringLiteral("outputCompleted"), QString()},
        };
        // The kill must wait until the file shows one finished and two pending rows; an earlier
        // one would leave fewer rows to restore.
        QTRY_COMPARE_WITH_TIMEOUT(rowsInFile(path), waiting, waitMs);
        ::kill(pid_t(receiver.processId()), SIGKILL);
        QVERIFY(receiver.waitForFinished(waitMs));
        // CrashExit proves that the signal ended the process, so no orderly shutdown could have
        // tidied the rows.
        QCOMPARE(receiver.exitStatus(), QProcess::CrashExit);

        {
            ReceiverRun next(path);
            QTRY_VERIFY_WITH_TIMEOUT(next.isReady(), waitMs);
            const QList<ReceivedQrEntry> &entries = next.state().entries();
            QCOMPARE(codesOf(entries), QStringList({waiting[0].code, waiting[1].code, waiting[2].code}));
            QCOMPARE(entries[0].status, ReceivedQrStatus::outputFailed);
            QCOMPARE(entries[0].error, closedEarly);
            QCOMPARE(entries[1].status, ReceivedQrStatus::outputFailed);
            QCOMPARE(entries[1].error, closedEarly);
            QCOMPARE(entries[2].status, ReceivedQrStatus::outputCompleted);
            // Keeps the event loop turning for a while, so that an output wrongly queued by the
            // restore would have time to reach the service.
            QTest::qWait(200);
            QVERIFY(next.service->outputs.empty()); // never typed again
        }
        // The new status and reason must be in the file as well, not just in the restored state.
        const QList<StoredRow> failed{
            {waiting[0].code, QStringLiteral("outputFailed"), closedEarly},
            {waiting[1].code, QStringLiteral("outputFailed"), closedEarly},
            waiting[2],
        };
        QCOMPARE(rowsInFile(path), failed);
    }

    void unreadableFileIsSetAsideAndAFreshOneStarted_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << QStringLiteral("text");
        QTest::newRow("from a newer version") << QStringLiteral("newer");
        QTest::newRow("damaged pages") << QStringLiteral("damaged");
    }

    void unreadableFileIsSetAsideAndAFreshOneStarted()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("received-codes.sqlite"));
        if (kind == QLatin1String("text")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("Это не база данных.\n").repeated(300));
        } else if (kind == QLatin1String("newer")) {
            writeNewerVersion(path);
        } else {
            writeDamaged(path);
        }
        // The helpers' checks return from the helpers alone, so a failed preparation has to be
        // caught here.
        if (QTest::currentTestFailed()) {
            return;
        }
        // Taken before the run touches the file, to prove later that the file set aside is the
        // same byte for byte.
        const QByteArray original = contentsOf(path);

        {
            ReceiverRun run(path);
            QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), waitMs);
            QVERIFY(run.state().entries().isEmpty());
            QVERIFY(!run.state().lastError());
            run.send(QStringLiteral("after"), QStringLiteral("после сбоя"));
            QTRY_COMPARE(run.state().entries().size(), 1);
        }
        const QStringList aside = setAside(QDir(folder.path()));
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentsOf(folder.filePath(aside.front())), original);

        ReceiverRun again(path);
        QTRY_VERIFY_WITH_TIMEOUT(again.isReady(), waitMs);
        QCOMPARE(codesOf(again.state().entries()), QStringList({QStringLiteral("после сбоя")}));
        // Still one: the fresh file opens normally, so the second start sets nothing aside.
        QCOMPARE(setAside(QDir(folder.path())).size(), 1);
    }

    void theNewest500RowsAreKeptAcrossRestarts()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("received-codes.sqlite"));
        QList<ReceivedQrEntry> last;
        for (int runNumber = 0; runNumber < 3; ++runNumber) {
            ReceiverRun run(path, ReceiverOutputMode::none);
            QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), waitMs);
            // The first run starts from an empty list, each later one from what the run before it
            // showed at its end.
            QCOMPARE(run.state().entries(), last);
            for (int index = 0; index < 300; ++index) {
                run.send(QStringLiteral("r%1-%2").arg(runNumber).arg(index), QStringLiteral("код %1-%2").arg(runNumber).arg(index));
            }
            const QString newest = QStringLiteral("код %1-299").arg(runNumber);
            // Waiting for the newest code works in the third run too, where the size is already
            // 500 before anything arrives. The check for an empty list protects front().
            QTRY_VERIFY(!run.state().entries().isEmpty() && run.state().entries().front().qrCode == newest);
            // 300 rows after the first run, then 500 instead of 600, then 500 again.
            QCOMPARE(run.state().entries().size(), std::min<qsizetype>(500, 300 * (runNumber + 1)));
            last = run.state().entries();
        }
        // Of 900 codes sent, 400 are gone: the 300 of run 0 and numbers 0 to 99 of run 1. The
        // oldest one left is therefore 1-100.
        QCOMPARE(last.back().qrCode, QStringLiteral("код 1-100"));
        QCOMPARE(rowsInFile(path).size(), 500);
        ReceiverRun final(path);
        QTRY_VERIFY_WITH_TIMEOUT(final.isReady(), waitMs);
        QCOMPARE(final.state().entries(), last);
    }

    void clearingEmptiesTheFileToo()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("received-codes.sqlite"));
        const QString secret = QStringLiteral("СЕКРЕТНЫЙ-КОД-7731");
        {
            ReceiverRun run(path, ReceiverOutputMode::none);
            QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), waitMs);
            for (int index = 0; index < 50; ++index) {
                run.send(QStringLiteral("s%1").arg(index), secret + QString::number(index));
            }
            // The rows must be on the disk before they are cleared, or the search below would
            // prove nothing.
            QTRY_COMPARE(rowsInFile(path).size(), 50);
            run.notifier().clearEntries();
            QVERIFY(run.state().entries().isEmpty());
            // The state is empty at once, while the file follows a little later.
            QTRY_COMPARE(rowsInFile(path).size(), 0);
        }
        // A deleted SQLite row can leave its bytes in free pages or in a journal beside the
        // database, so the raw contents of each file in the folder are searched, not just the
        // table.
        for (const QString &file : QDir(folder.path()).entryList(QDir::Files)) {
            QVERIFY2(!contentsOf(folder.filePath(file)).contains(secret.toUtf8()), qPrintable(file));
        }
        ReceiverRun again(path);
        QTRY_VERIFY_WITH_TIMEOUT(again.isReady(), waitMs);
        QVERIFY(again.state().entries().isEmpty());
    }

    void aSecondCopyOnTheSameFileKeepsNothingAndSaysSo()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("received-codes.sqlite"));
        // Stays alive to the end of the case, so it holds the file while the second copy starts,
        // receives and clears.
        ReceiverRun first(path, ReceiverOutputMode::none);
        QTRY_VERIFY_WITH_TIMEOUT(first.isReady(), waitMs);
        first.send(QStringLiteral("one"), QStringLiteral("первой копии"));
        QTRY_COMPARE(rowsInFile(path).size(), 1);

        {
            ReceiverRun second(path, ReceiverOutputMode::none);
            QTRY_VERIFY_WITH_TIMEOUT(second.isReady(), waitMs);
            QVERIFY(second.state().entries().isEmpty());
            QVERIFY(second.state().lastError().value_or(QString()).startsWith(QStringLiteral("Таблица не сохранится после перезапуска")));
            second.send(QStringLiteral("two"), QStringLiteral("второй копии"));
            QTRY_COMPARE(second.state().entries().size(), 1);
            // Clearing in the second copy must not reach the rows that the first one keeps.
            second.notifier().clearEntries();
        }
        QCOMPARE(rowsInFile(path), QList<StoredRow>({{QStringLiteral("первой копии"), QStringLiteral("received"), QString()}}));
        // A file in use by another copy is not unreadable and must stay where it is.
        QCOMPARE(setAside(QDir(folder.path())).size(), 0);
    }

    // The reason names the folder, and says "another copy" only when one holds the lock.
    void aTableThatCannotBeKeptSaysWhy_data()
    {
        QTest::addColumn<bool>("secondCopy");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another copy holds it") << true << QStringLiteral("другая копия Zantrel уже ведёт таблицу в папке %1");
        QTest::newRow("its folder cannot be made") << false << QStringLiteral("не удалось создать папку %1");
    }

    void aTableThatCannotBeKeptSaysWhy()
    {
        QFETCH(bool, secondCopy);
        QFETCH(QString, reason);
        QTemporaryDir root;
        // A file where the folder should be: no one, root included, can make it.
        QString folder = root.filePath(QStringLiteral("data"));
        if (!secondCopy) {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            // The folder's parent is now a regular file, so creating the folder fails whatever the
            // user's rights are.
            folder += QStringLiteral("/Zantrel");
        }
        const QString path = folder + QStringLiteral("/received-codes.sqlite");
        // Declared outside the branch, so that the first copy still holds the lock while the
        // second one starts.
        std::unique_ptr<ReceiverRun> first;
        if (secondCopy) {
            first = std::make_unique<ReceiverRun>(path, ReceiverOutputMode::none);
            QTRY_VERIFY_WITH_TIMEOUT(first->isReady(), waitMs);
        }
        ReceiverRun run(path, ReceiverOutputMode::none);
        QTRY_VERIFY_WITH_TIMEOUT(run.isReady(), waitMs);
        QCOMPARE(run.state().lastError().value_or(QString()),
                 QStringLiteral("Таблица не сохранится после перезапуска: %1").arg(reason.arg(folder)));
    }
};

QTEST_GUILESS_MAIN(ReceivedHistoryTest)
#include "received_history_test.moc"

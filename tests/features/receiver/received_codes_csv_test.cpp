// The table saved as CSV, read back by Python's csv module the way a spreadsheet program
// would read it: cell for cell, whatever the codes hold.
#include "features/receiver/screens/received_codes_csv.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using receiver::ReceivedQrEntry;
using receiver::ReceivedQrStatus;
using receiver::ReceiverOutputMode;

namespace {

const QString uid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");

// The rows Python's csv module reads from the file (semicolons, UTF-8 with its BOM).
QList<QStringList> readWithPython(const QString &path)
{
    // Without python3, or when the script fails or runs past 30 seconds, the result is an empty
    // list. Both callers compare the row count first, so a missing reader shows as a failed case
    // and not as a skipped one.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        qWarning("python3 is missing");
        return {};
    }
    QProcess process;
    // The utf-8-sig codec drops the BOM, which would otherwise stick to the first heading. An
    // empty newline argument keeps the CR and LF inside cells as they were written, and strict
    // mode turns bad quoting into an exception and so a non-zero exit code. json.dumps escapes
    // non-ASCII letters by default, so the encoding of Python's output does not matter.
    process.start(python, {QStringLiteral("-c"), QStringLiteral("import csv, json, sys\n"
                                                                 "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                                                 "    rows = list(csv.reader(f, delimiter=';', strict=True))\n"
                                                                 "print(json.dumps(rows))\n"),
                           path});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray()) {
            cells.append(cell.toString());
        }
        rows.append(cells);
    }
    return rows;
}

ReceivedQrEntry entry(const QString &code, ReceivedQrStatus status, std::optional<QString> error = std::nullopt)
{
    // The counter runs on through the whole process, so each row gets its own id and key and a
    // time one second after the previous row's. Key 1 gives 1797500001123456 microseconds.
    static qint64 key = 0;
    ++key;
    return ReceivedQrEntry{.id = QStringLiteral("m%1").arg(key),
                           .from = uid,
                           .qrCode = code,
                           .receivedAt = receiver::ReceivedAt(std::chrono::microseconds(1797500000123456 + key * 1000000)),
                           .mode = ReceiverOutputMode::keyboard,
                           .status = status,
                           .error = std::move(error),
                           .key = key};
}

} // namespace

class ReceivedCodesCsvTest : public QObject
{
    Q_OBJECT

private slots:
    void readsBackCellForCell()
    {
        // Delimiter and quotes in one cell, mixed line ends, a cell made of two quotes, blanks at
        // both ends and a plain code: the cases where quoting or trimming could change what is
        // read back.
        const QList<ReceivedQrEntry> entries{
            entry(QStringLiteral("Партия №17; ящик \"Б\""), ReceivedQrStatus::outputCompleted),
            entry(QStringLiteral("строка 1\r\nстрока 2\nстрока 3\r"), ReceivedQrStatus::outputFailed,
                  QStringLiteral("Не удалось вывести QR-код: окно \"Касса\"; закрыто")),
            entry(QStringLiteral("\"\""), ReceivedQrStatus::pending),
            entry(QStringLiteral("  пробелы по краям  "), ReceivedQrStatus::received),
            entry(QStringLiteral("0104600439931256215Qbag!9314"), ReceivedQrStatus::outputCompleted),
        };
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("table.csv"));
        QFile file(path);
        // Opened without QIODevice::Text, so no platform rewrites the line ends on the way to the
        // disk.
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray csv = receivedCodesCsv(entries);
        file.write(csv);
        file.close();
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        QVERIFY(csv.endsWith("\r\n"));

        const QList<QStringList> rows = readWithPython(path);
        // One row more than the entries, for the headings. This has to hold before rows are
        // indexed, because a failed read gives an empty list.
        QCOMPARE(rows.size(), entries.size() + 1);
        QCOMPARE(rows[0], QStringList({"Время", "От кого", "QR-код", "Результат", "Ошибка"}));
        const QStringList results{"Вставлено", "Ошибка", "Выполняется", "Принято", "Вставлено"};
        for (qsizetype index = 0; index < entries.size(); ++index) {
            const QStringList &row = rows[index + 1];
            QCOMPARE(row.size(), 5);
            const QDateTime time = QDateTime::fromString(row[0], Qt::ISODateWithMs);
            // ISO text without an offset is parsed as local time, so this demands that the cell
            // state its offset or UTC.
            QVERIFY2(time.isValid() && time.timeSpec() != Qt::LocalTime, qPrintable(row[0]));
            // The cell has millisecond precision, so the entry's microseconds are cut:
            // 1797500001123456 becomes 1797500001123.
            QCOMPARE(time.toMSecsSinceEpoch(), entries[index].receivedAt.time_since_epoch().count() / 1000);
            QCOMPARE(row[1], uid);
            QCOMPARE(row[2], entries[index].qrCode);
            QCOMPARE(row[3], results[index]);
            // An entry without an error must give an empty cell, not a missing one; the size check
            // above keeps the five columns.
            QCOMPARE(row[4], entries[index].error.value_or(QString()));
        }
    }

    // A code from a sender must not become a formula where the table is opened, nor lose a character.
    void formulaLikeCellsStayText_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("cell");
        QTest::newRow("equals") << QStringLiteral("=HYPERLINK(\"http://x\";\"y\")") << QStringLiteral("'=HYPERLINK(\"http://x\";\"y\")");
        QTest::newRow("plus") << QStringLiteral("+79161234567") << QStringLiteral("'+79161234567");
        QTest::newRow("minus") << QStringLiteral("-2+3") << QStringLiteral("'-2+3");
        QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QStringLiteral("'@SUM(A1)");
        QTest::newRow("tab") << QStringLiteral("\t=1") << QStringLiteral("'\t=1");
        // A formula sign matters at the start of a cell; further in, the code stays without the
        // added apostrophe.
        QTest::newRow("inside") << QStringLiteral("a=b+c") << QStringLiteral("a=b+c");
        // Not a formula either, but a GS would vanish in the spreadsheet's cell.
        QTest::newRow("marking code's GS shown")
            << QStringLiteral("0104600439931256215Nt3vh\u001D91EE06\u001D92ab") << QStringLiteral("0104600439931256215Nt3vh␝91EE06␝92ab");
    }

    void formulaLikeCellsStayText()
    {
        QFETCH(QString, code);
        QFETCH(QString, cell);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("table.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(receivedCodesCsv({entry(code, ReceivedQrStatus::received)}));
        file.close();
        const QList<QStringList> rows = readWithPython(path);
        QCOMPARE(rows.size(), 2);
        // Row 0 holds the headings, and column 2 is the code.
        QCOMPARE(rows[1][2], cell);
    }
};

QTEST_GUILESS_MAIN(ReceivedCodesCsvTest)
#include "received_codes_csv_test.moc"

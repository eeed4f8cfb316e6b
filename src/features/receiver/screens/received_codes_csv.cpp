/*
 * Builds the whole table in memory as one string and encodes it at the end. The header and the
 * entries both go through appendRow, which escapes each value with cell before joining, so callers
 * pass plain text.
 */
#include "features/receiver/screens/received_codes_csv.h"

#include "core/text.h"
#include "features/receiver/screens/received_codes_model.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace zantrel {

namespace {

QString cell(QString text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // This must come before the quoting: =1;2 becomes '=1;2 and then "'=1;2". In the other order
    // the first character would be a quote and the formula would go unnoticed.
    if (!text.isEmpty() && formulaStarts.contains(text.front())) {
        text.prepend(QLatin1Char('\''));
    }
    static const QString quotedWhenIn = QStringLiteral(";\"\r\n");
    if (std::any_of(text.cbegin(), text.cend(), [](QChar ch) { return quotedWhenIn.contains(ch); })) {
        // Inner quotes are doubled before the outer pair is added, so a"b becomes "a""b".
        text.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString isoTime(receiver::ReceivedAt moment)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch());
    // A local time alone would be written without its offset.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds.count());
    // The offset is the one in force at that moment, so rows from either side of a clock change
    // each carry their own.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void appendRow(QString &out, const QStringList &cells)
{
    QStringList quoted;
    for (const QString &text : cells) {
        quoted.append(cell(text));
    }
    out += quoted.join(QLatin1Char(';'));
    out += QLatin1String("\r\n");
}

} // namespace

QByteArray receivedCodesCsv(const QList<receiver::ReceivedQrEntry> &entries)
{
    QString out;
    appendRow(out, {QStringLiteral("Время"), QStringLiteral("От кого"), QStringLiteral("QR-код"), QStringLiteral("Результат"),
                    QStringLiteral("Ошибка")});
    for (const receiver::ReceivedQrEntry &entry : entries) {
        appendRow(out, {isoTime(entry.receivedAt), entry.from, withVisibleControls(entry.qrCode), statusLabel(entry), entry.error.value_or(QString())});
    }
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

} // namespace zantrel

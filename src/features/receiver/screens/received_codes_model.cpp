/*
 * Turns received entries into the texts a table shows. setEntries passes the list to the base
 * model, isSameItem lets it match rows with those it already has, and data works out each value
 * from the entry when the view asks. The label and time functions need no model, so other code can
 * produce the same wording.
 */
#include "received_codes_model.h"

#include <QDateTime>

namespace zantrel {

using receiver::ReceivedQrEntry;
using receiver::ReceivedQrStatus;
using receiver::ReceiverOutputMode;

QString statusLabel(const ReceivedQrEntry &entry)
{
    switch (entry.status) {
    case ReceivedQrStatus::pending:
        return QStringLiteral("Выполняется");
    case ReceivedQrStatus::received:
        return QStringLiteral("Принято");
    case ReceivedQrStatus::outputCompleted:
        // The mode is the one stored in the entry, so older rows keep their wording after the user
        // switches modes.
        return entry.mode == ReceiverOutputMode::keyboard ? QStringLiteral("Вставлено") : QStringLiteral("Отправлено");
    case ReceivedQrStatus::outputFailed:
        return QStringLiteral("Ошибка");
    }
    // Reaching this point is undefined behaviour, so a new status needs its own case above.
    Q_UNREACHABLE();
}

QString formatTime(receiver::ReceivedAt moment)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(milliseconds.count()).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString formatDateUnlessToday(receiver::ReceivedAt moment, const QDate &today)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch());
    // Days are compared in local time: a row from 23:59 already has a date when asked for at
    // 00:01.
    const QDate date = QDateTime::fromMSecsSinceEpoch(milliseconds.count()).toLocalTime().date();
    return date == today ? QString() : date.toString(QStringLiteral("dd.MM.yyyy"));
}

void ReceivedCodesModel::setEntries(const QList<ReceivedQrEntry> &entries)
{
    // These roles all derive from the status and error; another role that can change on an
    // existing row belongs in this list too.
    setRows(entries, {StatusRole, StatusLabelRole, StatusTooltipRole});
}

bool ReceivedCodesModel::isSameItem(const ReceivedQrEntry &a, const ReceivedQrEntry &b) const
{
    // Arrival decides instead of full equality, so a row whose status moves on is still the same
    // row.
    return a.isSameArrival(b);
}

QVariant ReceivedCodesModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid and out-of-range indexes, which keeps the row access below within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const ReceivedQrEntry &entry = rows()[index.row()];
    switch (role) {
    case TimeRole:
        return formatTime(entry.receivedAt);
    case DateRole:
        return formatDateUnlessToday(entry.receivedAt, QDate::currentDate());
    case FromRole:
        return entry.from;
    case QrCodeRole:
        return entry.qrCode;
    case StatusRole:
        return receiver::statusName(entry.status);
    case StatusLabelRole:
        return statusLabel(entry);
    case StatusTooltipRole:
        return entry.error.value_or(statusLabel(entry));
    default:
        return {};
    }
}

QHash<int, QByteArray> ReceivedCodesModel::roleNames() const
{
    return {
        {TimeRole, "time"},
        {DateRole, "date"},
        {FromRole, "sender"},
        {QrCodeRole, "qrCode"},
        {StatusRole, "status"},
        {StatusLabelRole, "statusLabel"},
        {StatusTooltipRole, "statusTooltip"},
    };
}

} // namespace zantrel

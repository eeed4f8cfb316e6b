/*
 * Keeps the received codes table in step with successive entry lists and serves its cells to QML.
 * setEntries matches the new list against the old one by arrival, then drops rows at the tail,
 * inserts at the head and updates changed rows, so views keep the rows that stay. When the lists
 * do not line up, replaceAll rebuilds the table.
 */
#include "received_codes_model.h"

#include <QDateTime>

namespace zantrel {

using receiver::ReceivedQrEntry;
using receiver::ReceivedQrStatus;
using receiver::ReceiverOutputMode;

namespace {

// Where the old rows sit in the new list: how many new rows stand before them.
qsizetype insertedAtHead(const QList<ReceivedQrEntry> &old, const QList<ReceivedQrEntry> &entries)
{
    // Without old rows everything is new, so two empty lists give 0 and cause no change.
    if (old.isEmpty()) {
        return entries.size();
    }
    for (qsizetype head = 0; head < entries.size(); ++head) {
        if (entries[head].isSameArrival(old.front())) {
            return head;
        }
    }
    // The old first row is nowhere in the new list, as after the table was cleared.
    return -1;
}

} // namespace

QString statusLabel(const ReceivedQrEntry &entry)
{
    switch (entry.status) {
    case ReceivedQrStatus::pending:
        return QStringLiteral("Выполняется");
    case ReceivedQrStatus::received:
        return QStringLiteral("Принято");
    case ReceivedQrStatus::outputCompleted:
        return entry.mode == ReceiverOutputMode::keyboard ? QStringLiteral("Вставлено") : QStringLiteral("Отправлено");
    case ReceivedQrStatus::outputFailed:
        return QStringLiteral("Ошибка");
    }
    Q_UNREACHABLE();
}

QString formatTime(receiver::ReceivedAt moment)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(milliseconds.count()).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

void ReceivedCodesModel::setEntries(const QList<ReceivedQrEntry> &entries)
{
    const qsizetype inserted = insertedAtHead(m_entries, entries);
    if (inserted < 0) {
        replaceAll(entries);
        return;
    }
    // Old rows C, B, A and new rows D, C, B give inserted 1 and kept 2: A is dropped, then D goes
    // in front.
    const qsizetype kept = std::min(m_entries.size(), entries.size() - inserted);
    // All kept rows are matched before anything changes, so a fallback to replaceAll starts from
    // the list the views still show.
    for (qsizetype row = 0; row < kept; ++row) {
        if (!entries[inserted + row].isSameArrival(m_entries[row])) {
            replaceAll(entries);
            return;
        }
    }
    if (kept < m_entries.size()) {
        beginRemoveRows({}, int(kept), int(m_entries.size() - 1));
        m_entries.resize(kept);
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows({}, 0, int(inserted - 1));
        m_entries = entries.first(inserted) + m_entries;
        endInsertRows();
    }
    // The rows inserted at the head are already current, so the comparison starts at the first
    // kept row.
    for (qsizetype row = inserted; row < entries.size(); ++row) {
        if (m_entries[row] != entries[row]) {
            m_entries[row] = entries[row];
            Q_EMIT dataChanged(index(int(row)), index(int(row)), {StatusRole, StatusLabelRole, StatusTooltipRole});
        }
    }
}

void ReceivedCodesModel::replaceAll(const QList<ReceivedQrEntry> &entries)
{
    // Qt's row ranges include their last row, so an empty list has no valid range and must skip
    // this step.
    if (!m_entries.isEmpty()) {
        beginRemoveRows({}, 0, int(m_entries.size() - 1));
        m_entries.clear();
        endRemoveRows();
    }
    if (!entries.isEmpty()) {
        beginInsertRows({}, 0, int(entries.size() - 1));
        m_entries = entries;
        endInsertRows();
    }
}

int ReceivedCodesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ReceivedCodesModel::data(const QModelIndex &index, int role) const
{
    // Rejects an invalid, foreign or out-of-range index before its row is used to read m_entries.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const ReceivedQrEntry &entry = m_entries[index.row()];
    switch (role) {
    case TimeRole:
        return formatTime(entry.receivedAt);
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
    // QML delegates use these names, so FromRole is read there as "sender".
    return {
        {TimeRole, "time"},
        {FromRole, "sender"},
        {QrCodeRole, "qrCode"},
        {StatusRole, "status"},
        {StatusLabelRole, "statusLabel"},
        {StatusTooltipRole, "statusTooltip"},
    };
}

} // namespace zantrel

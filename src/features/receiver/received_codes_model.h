#pragma once

#include "features/receiver/receiver_output_records.h"

#include <QAbstractListModel>

namespace zantrel {

// The result column's text: "Выполняется", "Принято", "Вставлено", "Отправлено" or "Ошибка".
[[nodiscard]] QString statusLabel(const receiver::ReceivedQrEntry &entry);

// HH:MM:SS of the moment in local time.
[[nodiscard]] QString formatTime(receiver::ReceivedAt moment);

// The received codes table for QML. Each new entries list is applied as the rows inserted at
// the head, the rows dropped at the tail and the rows whose result changed.
class ReceivedCodesModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        TimeRole = Qt::UserRole + 1,
        FromRole,
        QrCodeRole,
        StatusRole, // "pending", "received", "outputCompleted" or "outputFailed"
        StatusLabelRole,
        StatusTooltipRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    void setEntries(const QList<receiver::ReceivedQrEntry> &entries);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    void replaceAll(const QList<receiver::ReceivedQrEntry> &entries);

    QList<receiver::ReceivedQrEntry> m_entries;
};

} // namespace zantrel

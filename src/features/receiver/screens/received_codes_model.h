#pragma once

#include "features/receiver/receiver_output_records.h"
#include "ui/head_first_list_model.h"

namespace zantrel {

// The result column's text: "Выполняется", "Принято", "Вставлено", "Отправлено" or "Ошибка".
[[nodiscard]] QString statusLabel(const receiver::ReceivedQrEntry &entry);

// HH:MM:SS of the moment in local time.
[[nodiscard]] QString formatTime(receiver::ReceivedAt moment);
// The local date as "dd.MM.yyyy" when it is not `today`'s, else empty: rows are kept across days.
[[nodiscard]] QString formatDateUnlessToday(receiver::ReceivedAt moment, const QDate &today);

// The received codes table for QML.
class ReceivedCodesModel : public HeadFirstListModel<receiver::ReceivedQrEntry>
{
    Q_OBJECT

public:
    enum Role {
        TimeRole = Qt::UserRole + 1,
        DateRole, // empty for today's rows
        FromRole,
        QrCodeRole,
        StatusRole, // "pending", "received", "outputCompleted" or "outputFailed"
        StatusLabelRole,
        StatusTooltipRole,
    };
    Q_ENUM(Role)

    using HeadFirstListModel::HeadFirstListModel;

    void setEntries(const QList<receiver::ReceivedQrEntry> &entries);

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

protected:
    [[nodiscard]] bool isSameItem(const receiver::ReceivedQrEntry &a, const receiver::ReceivedQrEntry &b) const override;
};

} // namespace zantrel

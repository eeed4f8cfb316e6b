#pragma once

#include "features/sender/send_queue_provider.h"
#include "ui/head_first_list_model.h"

#include <QtQml/qqmlregistration.h>

namespace zantrel {

// The sending screen's list of this run's codes and what became of each, newest first.
class SentCodesModel : public HeadFirstListModel<SentCode>
{
    Q_OBJECT
    QML_ELEMENT

public:
    enum Role {
        CodeRole = Qt::UserRole + 1,
        TimeRole,
        StatusRole, // "waiting", "sending", "delivered", "failed" or "receiverFailed"
        StatusTextRole,
    };
    Q_ENUM(Role)

    explicit SentCodesModel(QObject *parent = nullptr);

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

protected:
    [[nodiscard]] bool isSameItem(const SentCode &a, const SentCode &b) const override;

private:
    void follow();

    std::shared_ptr<SendQueueNotifier> m_queue;
};

// What the list says of a code: «Ждёт отправки», «Отправляется…», «Доставлено» with what the
// receiver told of it, or why it was not delivered.
[[nodiscard]] QString sentCodeStatusText(const SentCode &code);

} // namespace zantrel

#include "features/sender/sent_codes_model.h"

#include "core/state/container_scope.h"

namespace zantrel {

namespace {

QString statusName(SentCodeStatus status)
{
    switch (status) {
    case SentCodeStatus::waiting:
        return QStringLiteral("waiting");
    case SentCodeStatus::sending:
        return QStringLiteral("sending");
    case SentCodeStatus::delivered:
        return QStringLiteral("delivered");
    case SentCodeStatus::failed:
        return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
}

} // namespace

QString sentCodeStatusText(const SentCode &code)
{
    switch (code.status) {
    case SentCodeStatus::waiting:
        return QStringLiteral("Ждёт отправки");
    case SentCodeStatus::sending:
        return QStringLiteral("Отправляется…");
    case SentCodeStatus::delivered:
        return QStringLiteral("Доставлено");
    case SentCodeStatus::failed:
        return QStringLiteral("Не доставлено: %1").arg(code.failure);
    }
    Q_UNREACHABLE();
}

SentCodesModel::SentCodesModel(QObject *parent)
    : HeadFirstListModel(parent)
    , m_queue(state::ContainerScope::current().read(sendQueueProvider))
{
    connect(m_queue.get(), &state::NotifierBase::stateChanged, this, &SentCodesModel::follow);
    follow();
}

void SentCodesModel::follow()
{
    const auto &codes = m_queue->state().codes;
    setRows(QList<SentCode>(codes.begin(), codes.end()), {StatusRole, StatusTextRole});
}

bool SentCodesModel::isSameItem(const SentCode &a, const SentCode &b) const
{
    return a.id == b.id;
}

QVariant SentCodesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const SentCode &code = rows()[index.row()];
    switch (role) {
    case CodeRole:
        return code.code;
    case TimeRole:
        return code.queuedAt.toString(QStringLiteral("HH:mm:ss"));
    case StatusRole:
        return statusName(code.status);
    case StatusTextRole:
        return sentCodeStatusText(code);
    default:
        return {};
    }
}

QHash<int, QByteArray> SentCodesModel::roleNames() const
{
    return {{CodeRole, "code"}, {TimeRole, "time"}, {StatusRole, "status"}, {StatusTextRole, "statusText"}};
}

} // namespace zantrel

/*
 * Presents the send queue's codes to QML as a list. On each queue change follow() hands the whole
 * list to setRows(), isSameItem() tells which rows are the same code, and data() works out the
 * status name and text from the row when asked, so neither is stored.
 */
#include "features/sender/sent_codes_model.h"

#include "core/state/container_scope.h"

namespace zantrel {

namespace {

QString receiverOutcomeText(const wire::OutputReport &report)
{
    switch (report.outcome) {
    case wire::OutputOutcome::typed:
        return QStringLiteral("Введено на приёмнике");
    case wire::OutputOutcome::written:
        return QStringLiteral("Записано в порт");
    case wire::OutputOutcome::failed:
        return QStringLiteral("Ошибка на приёмнике: %1").arg(report.reason);
    case wire::OutputOutcome::kept:
        return QStringLiteral("Приёмник только хранит коды в таблице");
    }
    Q_UNREACHABLE();
}

QString statusName(const SentCode &code)
{
    // Tested before the delivery status, which it overrides: a delivered code whose output failed
    // is named "receiverFailed", while its text still starts with «Доставлено».
    if (code.receiverReport && code.receiverReport->outcome == wire::OutputOutcome::failed) {
        return QStringLiteral("receiverFailed");
    }
    switch (code.status) {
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
        if (!code.receiverReport) {
            return QStringLiteral("Отправляется…");
        }
        // The receiver told before the relay's acknowledgement came: it was delivered.
        [[fallthrough]];
    case SentCodeStatus::delivered:
        // With a report of written this reads «Доставлено · Записано в порт»; without a report,
        // just the first word.
        return code.receiverReport ? QStringLiteral("Доставлено · %1").arg(receiverOutcomeText(*code.receiverReport))
                                   : QStringLiteral("Доставлено");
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
    // The signal tells only of later changes, so codes already in the queue are loaded here.
    follow();
}

void SentCodesModel::follow()
{
    // These roles depend on the status, failure and report, the fields that change after queuing.
    // A new role built on them belongs in this list too.
    setRows(m_queue->state().codes, {StatusRole, StatusTextRole});
}

bool SentCodesModel::isSameItem(const SentCode &a, const SentCode &b) const
{
    // By id, not operator==, which would take a code for another one as soon as its status
    // changed.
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
        return statusName(code);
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

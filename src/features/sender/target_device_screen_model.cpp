/*
 * Backs the choice of a receiver by typing its UID or picking a recent one. Edits stay in m_uid
 * until proceed() validates them and passes them to the target UID provider, which other code can
 * read; picking a recent UID stops at validation.
 */
#include "target_device_screen_model.h"

#include "core/state/container.h"
#include "core/state/container_scope.h"
#include "core/text.h"
#include "core/uid_validator.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/sender_timings.h"
#include "features/sender/target_uid_provider.h"

namespace zantrel {

TargetDeviceScreenModel::TargetDeviceScreenModel(QObject *parent)
    : QObject(parent)
    , m_container(state::ContainerScope::current())
    , m_recent(m_container.read(recentTargetUidsProvider))
    , m_uid(m_container.read(targetUidProvider)->state().value_or(QString()))
    , m_cameraNoticeMs(static_cast<int>(m_container.read(senderTimingsProvider).cameraNotice.count()))
{
    connect(m_recent.get(), &state::AsyncValueBase::changed, this, &TargetDeviceScreenModel::recentUidsChanged);
}

void TargetDeviceScreenModel::setUid(const QString &uid)
{
    // Setting the same text emits nothing, which keeps a two-way binding from looping.
    if (m_uid != uid) {
        m_uid = uid;
        Q_EMIT uidChanged();
    }
}

QStringList TargetDeviceScreenModel::recentUids() const
{
    return m_recent->snapshot().value.value_or(QStringList());
}

bool TargetDeviceScreenModel::validate()
{
    QString error;
    if (trimmed(m_uid).isEmpty()) {
        error = QStringLiteral("Введите UID устройства-получателя");
    } else if (!isValidUid(m_uid)) {
        error = QStringLiteral("UID должен быть корректным UUID");
    }
    // A valid UID leaves the error empty, so this also clears the message of an earlier attempt.
    if (m_uidError != error) {
        m_uidError = error;
        Q_EMIT uidErrorChanged();
    }
    return error.isEmpty();
}

bool TargetDeviceScreenModel::proceed()
{
    if (!validate()) {
        return false;
    }
    // The text goes over as typed; select() trims it before storing.
    m_container.read(targetUidProvider)->select(m_uid);
    return true;
}

void TargetDeviceScreenModel::selectRecentUid(const QString &uid)
{
    setUid(uid);
    validate();
}

} // namespace zantrel

#pragma once

#include "core/state/async_value.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zantrel {

namespace state {
class Container;
}

// The target screen's state: the UID field, its validation message and the recent receivers.
// The field is filled once from the selection; it does not follow later selections.
class TargetDeviceScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString uid READ uid WRITE setUid NOTIFY uidChanged)
    // Set only by a validation, kept until the next one.
    Q_PROPERTY(QString uidError READ uidError NOTIFY uidErrorChanged)
    // Empty while loading for the first time and after a failed load.
    Q_PROPERTY(QStringList recentUids READ recentUids NOTIFY recentUidsChanged)
    Q_PROPERTY(int cameraNoticeMs READ cameraNoticeMs CONSTANT)

public:
    explicit TargetDeviceScreenModel(QObject *parent = nullptr);

    [[nodiscard]] QString uid() const { return m_uid; }
    void setUid(const QString &uid);
    [[nodiscard]] QString uidError() const { return m_uidError; }
    [[nodiscard]] QStringList recentUids() const;
    [[nodiscard]] int cameraNoticeMs() const noexcept { return m_cameraNoticeMs; }

    // Selects the field's UID if the field is valid; true when it did, and the screen goes on
    // to the sending screen.
    Q_INVOKABLE bool proceed();
    // Puts the UID into the field and validates it; selects nothing.
    Q_INVOKABLE void selectRecentUid(const QString &uid);

Q_SIGNALS:
    void uidChanged();
    void uidErrorChanged();
    void recentUidsChanged();

private:
    bool validate();

    state::Container &m_container;
    std::shared_ptr<state::AsyncValue<QStringList>> m_recent;
    QString m_uid;
    QString m_uidError;
    int m_cameraNoticeMs;
};

} // namespace zantrel

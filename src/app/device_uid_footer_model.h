#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zantrel {

// The copy feedback of the UID footer: "copied" for 2 seconds after a press, counted from
// the first of several presses.
class DeviceUidFooterModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    static constexpr int feedbackMs = 2000;

    explicit DeviceUidFooterModel(QObject *parent = nullptr);

    [[nodiscard]] bool copied() const noexcept { return m_copied; }

    // Puts the UID alone on the clipboard; a clipboard failure shows nothing.
    Q_INVOKABLE void copyUid(const QString &uid);

Q_SIGNALS:
    void copiedChanged();

private:
    void setCopied(bool copied);

    bool m_copied = false;
};

} // namespace zantrel

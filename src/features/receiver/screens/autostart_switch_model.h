#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zantrel {

// The switch «Запускать при входе в систему»: on, the desktop session starts this copy in
// the background; it reads the entry itself, so it shows what the next login will do.
class AutostartSwitchModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY changed)
    // Empty unless the last change failed.
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    explicit AutostartSwitchModel(QObject *parent = nullptr);

    [[nodiscard]] bool isEnabled() const;
    [[nodiscard]] QString error() const { return m_error; }

    Q_INVOKABLE void setEnabled(bool enabled);

Q_SIGNALS:
    void changed();

private:
    QString m_error;
};

} // namespace zantrel

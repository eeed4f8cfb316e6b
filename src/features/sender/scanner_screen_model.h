#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace zantrel {

namespace state {
class Container;
}

// The sending screen's state: the code field, one delivery at a time, the delivered notice
// and the error line. A delivery still waiting when the screen goes runs on without it.
class ScannerScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    // Set only by a validation, kept until the next one.
    Q_PROPERTY(QString codeError READ codeError NOTIFY codeErrorChanged)
    Q_PROPERTY(QString receiverText READ receiverText NOTIFY receiverTextChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY deliveryStateChanged)
    Q_PROPERTY(bool delivered READ delivered NOTIFY deliveryStateChanged)
    // Empty when there is no failure to show.
    Q_PROPERTY(QString errorText READ errorText NOTIFY deliveryStateChanged)
    Q_PROPERTY(int cameraNoticeMs READ cameraNoticeMs CONSTANT)

public:
    explicit ScannerScreenModel(QObject *parent = nullptr);

    [[nodiscard]] QString code() const { return m_code; }
    void setCode(const QString &code);
    [[nodiscard]] QString codeError() const { return m_codeError; }
    [[nodiscard]] QString receiverText() const;
    [[nodiscard]] bool sending() const noexcept { return m_sending; }
    [[nodiscard]] bool delivered() const noexcept { return m_delivered; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] int cameraNoticeMs() const noexcept { return m_cameraNoticeMs; }

    // Validates the field and delivers its trimmed text; ignored while a delivery runs.
    Q_INVOKABLE void send();

Q_SIGNALS:
    void codeChanged();
    void codeErrorChanged();
    void receiverTextChanged();
    void deliveryStateChanged();

private:
    QCoro::Task<> sendCode(QString code);
    QCoro::Task<> deliverCode(QString code);
    QString createMessageId();
    void setCodeError(const QString &error);

    state::Container &m_container;
    QString m_code;
    QString m_codeError;
    QString m_errorText;
    QTimer m_deliveredTimer;
    int m_cameraNoticeMs;
    int m_messageCounter = 0;
    bool m_sending = false;
    bool m_delivered = false;
};

} // namespace zantrel

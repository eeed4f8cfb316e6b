#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <QtQml/qqmlregistration.h>

namespace zantrel {

namespace state {
class Container;
}

// The sending screen's state: the code field, the delivered notice and the error line. By
// default one delivery at a time, started by the send button, Enter being a line break in the
// field. With sendOnEnter (remembered), each Enter sends the field's text at once and empties
// the field for the next scan; scans given while others are sending follow them in order. A
// delivery still waiting when the screen goes runs on without it (the send queue keeps it).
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
    Q_PROPERTY(bool sendOnEnter READ sendOnEnter WRITE setSendOnEnter NOTIFY sendOnEnterChanged)

public:
    explicit ScannerScreenModel(QObject *parent = nullptr);

    [[nodiscard]] QString code() const { return m_code; }
    void setCode(const QString &code);
    [[nodiscard]] QString codeError() const { return m_codeError; }
    [[nodiscard]] QString receiverText() const;
    [[nodiscard]] bool sending() const noexcept { return m_inFlight > 0; }
    [[nodiscard]] bool delivered() const noexcept { return m_delivered; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] int cameraNoticeMs() const noexcept { return m_cameraNoticeMs; }
    [[nodiscard]] bool sendOnEnter() const noexcept { return m_sendOnEnter; }
    void setSendOnEnter(bool on);

    static inline const QString sendOnEnterKey = QStringLiteral("sender_send_on_enter");

    // Validates the field and delivers its trimmed text; ignored while a delivery runs, unless
    // sendOnEnter, where it does what Enter does.
    Q_INVOKABLE void send();

    // Enter in the field with sendOnEnter: the field's trimmed text goes to the send queue and
    // the field is emptied at once. An empty field sends nothing.
    Q_INVOKABLE void sendScan();

Q_SIGNALS:
    void codeChanged();
    void codeErrorChanged();
    void receiverTextChanged();
    void deliveryStateChanged();
    void sendOnEnterChanged();

private:
    QCoro::Task<> sendCode(QString code, bool emptyFieldAfter);
    QCoro::Task<> deliverCode(QString code, bool emptyFieldAfter);
    [[nodiscard]] std::optional<QString> selectedReceiver() const;
    QString createMessageId();
    void setCodeError(const QString &error);
    [[nodiscard]] bool validate(const QString &code);

    state::Container &m_container;
    QString m_code;
    QString m_codeError;
    QString m_errorText;
    QTimer m_deliveredTimer;
    int m_cameraNoticeMs;
    int m_messageCounter = 0;
    // This screen's deliveries not yet settled.
    int m_inFlight = 0;
    bool m_sendOnEnter = false;
    bool m_delivered = false;
};

} // namespace zantrel

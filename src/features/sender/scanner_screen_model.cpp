/*
 * Sends typed or scanned codes to the selected receiver and shows how each delivery ended. send
 * and sendScan check the field and start sendCode, which awaits deliverCode; that one queues the
 * code and keeps the in-flight count, and sendCode turns its return or exception into the
 * delivered notice or the error text. Scans may overlap, while a manual send is refused during
 * another. Both coroutines check after waiting that the model still exists before they touch a
 * member.
 */
#include "scanner_screen_model.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/platform/preference_store.h"
#include "core/wire/traffic_messages.h"
#include "core/state/container_scope.h"
#include "core/text.h"
#include "core/uid_validator.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/send_queue_provider.h"
#include "features/sender/sender_timings.h"
#include "features/sender/target_uid_provider.h"

#include <QPointer>


namespace zantrel {

namespace {

FormatError noReceiver()
{
    return FormatError(QStringLiteral("Сначала выберите корректный UID получателя"));
}

} // namespace

ScannerScreenModel::ScannerScreenModel(QObject *parent)
    : QObject(parent)
    , m_container(state::ContainerScope::current())
    , m_cameraNoticeMs(static_cast<int>(m_container.read(senderTimingsProvider).cameraNotice.count()))
{
    // Single shot and started again at each success, so the notice lasts a full interval after the
    // latest delivery.
    m_deliveredTimer.setSingleShot(true);
    m_deliveredTimer.setInterval(m_container.read(senderTimingsProvider).deliveredNotice);
    connect(&m_deliveredTimer, &QTimer::timeout, this, [this] {
        m_delivered = false;
        Q_EMIT deliveryStateChanged();
    });
    connect(m_container.read(targetUidProvider).get(), &state::NotifierBase::stateChanged, this,
            &ScannerScreenModel::receiverTextChanged);
    // An unreadable store must not keep the screen from opening: the failure is logged and the
    // setting keeps its initial value. Any stored text other than "true" counts as off.
    try {
        m_sendOnEnter = m_container.read(platform::preferenceStoreProvider)->text(sendOnEnterKey) == QStringLiteral("true");
    } catch (...) {
        qCWarning(senderLog).noquote() << "cannot read whether Enter sends:" << failureText(std::current_exception());
    }
}

void ScannerScreenModel::setSendOnEnter(bool on)
{
    if (m_sendOnEnter == on) {
        return;
    }
    // Applied before it is stored, so after a failed write the choice still works in this model
    // and only its persistence is lost.
    m_sendOnEnter = on;
    Q_EMIT sendOnEnterChanged();
    try {
        m_container.read(platform::preferenceStoreProvider)->setText(sendOnEnterKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    } catch (...) {
        m_errorText = QStringLiteral("Не удалось запомнить настройку: %1").arg(failureText(std::current_exception()));
        Q_EMIT deliveryStateChanged();
    }
}

void ScannerScreenModel::setCode(const QString &code)
{
    if (m_code != code) {
        m_code = code;
        Q_EMIT codeChanged();
    }
}

void ScannerScreenModel::setCodeError(const QString &error)
{
    if (m_codeError != error) {
        m_codeError = error;
        Q_EMIT codeErrorChanged();
    }
}

QString ScannerScreenModel::receiverText() const
{
    const std::optional<QString> &receiver = m_container.read(targetUidProvider)->state();
    return receiver ? QStringLiteral("UID получателя: %1").arg(*receiver) : QStringLiteral("Получатель не выбран");
}

std::optional<QString> ScannerScreenModel::selectedReceiver() const
{
    const std::optional<QString> receiver = m_container.read(targetUidProvider)->state();
    // Stricter than receiverText: a selected text that is not a valid UID is displayed there but
    // counts as no receiver here.
    return receiver && isValidUid(*receiver) ? receiver : std::nullopt;
}

bool ScannerScreenModel::validate(const QString &code)
{
    // A non-empty code passes an empty text, which clears the message from an earlier attempt.
    setCodeError(code.isEmpty() ? QStringLiteral("Введите или отсканируйте код") : QString());
    return !code.isEmpty();
}

void ScannerScreenModel::send()
{
    if (m_sendOnEnter) {
        sendScan();
        return;
    }
    const QString code = trimmed(m_code);
    // sending() is tested first, so pressing send during a delivery does not disturb the field's
    // error.
    if (sending() || !validate(code)) {
        return;
    }
    // The field is emptied only after success, so a code that failed stays there for another try.
    sendCode(code, true);
}

void ScannerScreenModel::sendScan()
{
    const QString code = trimmed(m_code);
    // A blank scan is ignored without an error, unlike an empty manual send.
    if (code.isEmpty()) {
        return;
    }
    setCodeError(QString());
    // Kept in the field when it cannot go anywhere.
    if (!selectedReceiver()) {
        m_errorText = noReceiver().text();
        Q_EMIT deliveryStateChanged();
        return;
    }
    // Emptied before the delivery so the next scan can come in at once. Passing false below keeps
    // the end of this delivery from wiping that next code.
    setCode(QString());
    sendCode(code, false);
}

QCoro::Task<> ScannerScreenModel::sendCode(QString code, bool emptyFieldAfter)
{
    const QPointer<ScannerScreenModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> delivery = deliverCode(std::move(code), emptyFieldAfter);
        co_await std::move(delivery);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        m_errorText = failureText(failure);
    } else {
        m_delivered = true;
        m_deliveredTimer.start();
    }
    Q_EMIT deliveryStateChanged();
}

QCoro::Task<> ScannerScreenModel::deliverCode(QString code, bool emptyFieldAfter)
{
    const std::optional<QString> receiver = selectedReceiver();
    if (!receiver) {
        // Thrown before the count goes up, so there is nothing to undo; sendCode shows it as the
        // error text.
        throw noReceiver();
    }
    const std::shared_ptr<SendQueueNotifier> queue = m_container.read(sendQueueProvider);
    QString id = createMessageId();
    // A new sending ends the previous notice at once, so its timeout is no longer needed.
    m_deliveredTimer.stop();
    ++m_inFlight;
    m_delivered = false;
    m_errorText.clear();
    Q_EMIT deliveryStateChanged();

    const QPointer<ScannerScreenModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> delivery = queue->send(std::move(id), std::move(code), *receiver);
        co_await std::move(delivery);
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone: the outcome, whatever it is, is nobody's to show.
    if (!self) {
        co_return;
    }
    // sendCode publishes the end of the sending together with the notice or the error.
    --m_inFlight;
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Reached only after a successful delivery; the list of recent receivers is then loaded
    // afresh.
    m_container.invalidate(recentTargetUidsProvider);
    if (emptyFieldAfter) {
        setCode(QString());
    }
}

QString ScannerScreenModel::createMessageId()
{
    // The counter advances at each call, so codes sent in quick succession pass different numbers.
    return wire::newMessageId(QStringLiteral("scan"), m_messageCounter++);
}

} // namespace zantrel

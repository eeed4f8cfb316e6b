#include "scanner_screen_model.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/providers/connection_provider.h"
#include "core/relay/code_payload.h"
#include "core/relay/json.h"
#include "core/state/container_scope.h"
#include "core/text.h"
#include "core/uid_validator.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/sender_timings.h"
#include "features/sender/target_uid_provider.h"

#include <QPointer>

#include <chrono>

namespace zantrel {

namespace {

// Must outlive the screen: it holds the manager and the repository, never the screen model.
QCoro::Task<> deliverAndRemember(std::shared_ptr<ConnectionNotifier> connection,
                                 std::shared_ptr<const RecentTargetUidsRepository> recent, QString id, relay::Json payload,
                                 QString receiverUid)
{
    QCoro::Task<relay::RelayDelivery> acknowledged = connection->sendRelayMessageAndWait(id, std::move(payload), receiverUid);
    co_await std::move(acknowledged);
    QCoro::Task<> remembered = recent->remember(receiverUid);
    co_await std::move(remembered);
}

} // namespace

ScannerScreenModel::ScannerScreenModel(QObject *parent)
    : QObject(parent)
    , m_container(state::ContainerScope::current())
    , m_cameraNoticeMs(static_cast<int>(m_container.read(senderTimingsProvider).cameraNotice.count()))
{
    m_deliveredTimer.setSingleShot(true);
    m_deliveredTimer.setInterval(m_container.read(senderTimingsProvider).deliveredNotice);
    connect(&m_deliveredTimer, &QTimer::timeout, this, [this] {
        m_delivered = false;
        Q_EMIT deliveryStateChanged();
    });
    connect(m_container.read(targetUidProvider).get(), &state::NotifierBase::stateChanged, this,
            &ScannerScreenModel::receiverTextChanged);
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

void ScannerScreenModel::send()
{
    if (m_sending) {
        return;
    }
    const QString code = trimmed(m_code);
    setCodeError(code.isEmpty() ? QStringLiteral("Введите или отсканируйте код") : QString());
    if (code.isEmpty()) {
        return;
    }
    sendCode(code);
}

QCoro::Task<> ScannerScreenModel::sendCode(QString code)
{
    const QPointer<ScannerScreenModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> delivery = deliverCode(std::move(code));
        co_await std::move(delivery);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        m_errorText = failureText(failure);
        qCWarning(senderLog).noquote() << "a code was not delivered:" << m_errorText;
    } else {
        m_delivered = true;
        m_deliveredTimer.start();
    }
    Q_EMIT deliveryStateChanged();
}

QCoro::Task<> ScannerScreenModel::deliverCode(QString code)
{
    const std::optional<QString> receiver = m_container.read(targetUidProvider)->state();
    if (!receiver || !isValidUid(*receiver)) {
        throw FormatError(QStringLiteral("Сначала выберите корректный UID получателя"));
    }
    std::shared_ptr<ConnectionNotifier> connection = m_container.read(connectionProvider);
    std::shared_ptr<const RecentTargetUidsRepository> recent = m_container.read(recentTargetUidsRepositoryProvider);
    QString id = createMessageId();
    m_deliveredTimer.stop();
    m_sending = true;
    m_delivered = false;
    m_errorText.clear();
    Q_EMIT deliveryStateChanged();

    relay::Json payload = relay::codePayload(code);
    const QPointer<ScannerScreenModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> delivery = deliverAndRemember(std::move(connection), std::move(recent), std::move(id), std::move(payload), *receiver);
        co_await std::move(delivery);
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone: the outcome, whatever it is, is nobody's to show.
    if (!self) {
        co_return;
    }
    // sendCode publishes the end of the sending together with the notice or the error.
    m_sending = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
    m_container.invalidate(recentTargetUidsProvider);
    setCode(QString());
}

QString ScannerScreenModel::createMessageId()
{
    using namespace std::chrono;
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return QStringLiteral("scan-%1-%2").arg(QString::number(micros, 36)).arg(m_messageCounter++);
}

} // namespace zantrel

/*
 * Sends codes through the relay one at a time and keeps a record of each. send() adds a code to
 * m_waiting and to the published state, then starts drain() unless its loop is already running;
 * drain() delivers the front code and settles the result that send() waits on. Receiver reports
 * come separately, through the connection's messages, and are matched to a code by id and sender.
 * Changes are made on a copy of the state and published whole with setState().
 */
#include "features/sender/send_queue_provider.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/providers/connection_provider.h"
#include "core/wire/code_payload.h"
#include "features/sender/recent_target_uids_provider.h"

#include <QPointer>

#include <algorithm>

namespace zantrel {

namespace {

// Holds the connection and the repository, never the queue: it may outlive both screens and queue.
QCoro::Task<> deliverAndRemember(std::shared_ptr<ConnectionNotifier> connection,
                                 std::shared_ptr<const RecentTargetUidsRepository> recent, QString id, QString code,
                                 QString receiverUid)
{
    QCoro::Task<wire::RelayDelivery> acknowledged =
        connection->sendRelayMessageAndWait(id, wire::codePayload(code), receiverUid);
    co_await std::move(acknowledged);
    // Reached only after the acknowledgement: a delivery that throws leaves its receiver
    // unremembered.
    QCoro::Task<> remembered = recent->remember(receiverUid);
    co_await std::move(remembered);
}

} // namespace

SendQueueNotifier::SendQueueNotifier(state::Ref &ref)
    : Notifier(SendQueueState{})
    , m_container(ref.container())
{
    m_reports = ref.watch(connectionProvider)->messages().listen([this](const wire::RelayMessage &message) { takeReport(message); });
    ref.onDispose([this] {
        // drain() may be suspended in a delivery now. The flag makes it leave on resuming, before
        // it would pop from the cleared deque.
        m_isDisposed = true;
        for (Waiting &waiting : m_waiting) {
            waiting.settled.fail(StateError(QStringLiteral("Отправка остановлена")));
        }
        m_waiting.clear();
    });
}

QCoro::Task<> SendQueueNotifier::send(QString id, QString code, QString receiverUid)
{
    OneShot<bool> settled;
    // drain() settles through the queue's copy while this coroutine waits on the local one, so
    // copies must share one result.
    m_waiting.push_back(Waiting{id, code, receiverUid, settled});
    SendQueueState next = state();
    next.codes.prepend(SentCode{id, code, receiverUid, QDateTime::currentDateTime()});
    setState(std::move(next));
    // The record must be in the state by now, as drain() runs at once up to its first suspension
    // and update() looks the id up. With A in flight, B and C are only appended, and the running
    // loop reaches them in turn.
    if (!m_draining) {
        drain();
    }
    // Bounded by each code's own acknowledgement wait, and ended by disposal.
    co_await settled.wait();
}

QCoro::Task<> SendQueueNotifier::drain()
{
    const QPointer<SendQueueNotifier> self(this);
    m_draining = true;
    while (!m_waiting.empty()) {
        // A copy, since disposal can clear the deque during the await. The entry itself stays at
        // the front until settled, so disposal fails the code in flight too.
        Waiting next = m_waiting.front();
        update(next.id, SentCodeStatus::sending);
        std::exception_ptr failure;
        try {
            // Read as each code goes: the connection and the repository of that moment.
            QCoro::Task<> delivery = deliverAndRemember(m_container.read(connectionProvider), m_container.read(recentTargetUidsRepositoryProvider),
                                                        next.id, next.code, next.receiverUid);
            co_await std::move(delivery);
        } catch (...) {
            failure = std::current_exception();
        }
        // self comes first: m_isDisposed cannot be read once the object is gone.
        if (!self || m_isDisposed) {
            co_return;
        }
        m_waiting.pop_front();
        if (failure) {
            qCWarning(senderLog).noquote() << "a code was not delivered:" << failureText(failure);
            update(next.id, SentCodeStatus::failed, failureText(failure));
            next.settled.fail(failure);
        } else {
            // Published before the result completes, so a resumed caller finds the outcome in the
            // state.
            update(next.id, SentCodeStatus::delivered);
            next.settled.complete(true);
        }
    }
    m_draining = false;
}

void SendQueueNotifier::update(const QString &id, SentCodeStatus status, const QString &failure)
{
    SendQueueState next = state();
    const auto it = std::find_if(next.codes.begin(), next.codes.end(), [&](const SentCode &code) { return code.id == id; });
    if (it == next.codes.end()) {
        return;
    }
    it->status = status;
    it->failure = failure;
    // Settled codes beyond the kept few go, oldest first; waiting ones always stay.
    std::size_t settled = 0;
    // Counting runs from the newest, and unsettled codes do not count: 21 settled and 2 waiting
    // leave 22, without the oldest settled one. Removal may invalidate the iterator above, so its
    // fields are set first.
    next.codes.removeIf([&settled](const SentCode &code) {
        const bool isSettled = code.status == SentCodeStatus::delivered || code.status == SentCodeStatus::failed;
        return isSettled && ++settled > keptSettled;
    });
    setState(std::move(next));
}

void SendQueueNotifier::takeReport(const wire::RelayMessage &message)
{
    const std::optional<wire::OutputReport> report = wire::outputReportFromPayload(message.payload);
    if (!report) {
        return;
    }
    SendQueueState next = state();
    const auto it = std::find_if(next.codes.begin(), next.codes.end(), [&](const SentCode &code) {
        return code.id == report->codeId && code.receiverUid.compare(message.from, Qt::CaseInsensitive) == 0;
    });
    // Told once, and only of a code that reached its receiver.
    if (it == next.codes.end() || it->receiverReport || it->status == SentCodeStatus::waiting || it->status == SentCodeStatus::failed) {
        return;
    }
    it->receiverReport = report;
    setState(std::move(next));
}

const state::Provider<std::shared_ptr<SendQueueNotifier>> sendQueueProvider(
    "sendQueue", [](state::Ref &ref) { return std::make_shared<SendQueueNotifier>(ref); });

} // namespace zantrel

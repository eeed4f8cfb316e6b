#pragma once

#include "core/async/one_shot.h"
#include "core/wire/output_report.h"
#include "core/wire/relay_records.h"
#include "core/state/broadcast.h"
#include "core/state/container.h"
#include "core/state/notifier.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <deque>
#include <optional>
#include <memory>

namespace zantrel {

enum class SentCodeStatus { waiting, sending, delivered, failed };

// One code sent in this run, and what became of it.
struct SentCode {
    QString id;
    QString code;
    QString receiverUid;
    QDateTime queuedAt;
    SentCodeStatus status = SentCodeStatus::waiting;
    // The failure's text form, when it failed.
    QString failure;
    // What the receiver's output made of it, when the receiver told.
    std::optional<wire::OutputReport> receiverReport;

    bool operator==(const SentCode &) const = default;
};

// Newest first: every code still waiting or sending, and the last few settled.
struct SendQueueState {
    QList<SentCode> codes;
};

// The codes of this run, delivered strictly one after another in the order they were given,
// each acknowledged or failed before the next goes out, so scans never overtake or merge. It
// outlives the sending screen: a code given to it is sent, and its outcome kept, whether or not
// the screen is still shown. A receiver that tells what its output made of a code adds that to
// the code, only from the receiver it was sent to.
class SendQueueNotifier : public state::Notifier<SendQueueState>
{
public:
    static constexpr std::size_t keptSettled = 20;

    explicit SendQueueNotifier(state::Ref &ref);

    // Completes once this code was acknowledged and its receiver remembered; fails with the
    // delivery's failure, or when the queue goes first.
    [[nodiscard]] QCoro::Task<> send(QString id, QString code, QString receiverUid);

private:
    struct Waiting {
        QString id;
        QString code;
        QString receiverUid;
        OneShot<bool> settled;
    };

    QCoro::Task<> drain();
    void update(const QString &id, SentCodeStatus status, const QString &failure = {});
    void takeReport(const wire::RelayMessage &message);

    state::Container &m_container;
    state::Subscription m_reports;
    std::deque<Waiting> m_waiting;
    bool m_draining = false;
    bool m_isDisposed = false;
};

extern const state::Provider<std::shared_ptr<SendQueueNotifier>> sendQueueProvider;

} // namespace zantrel

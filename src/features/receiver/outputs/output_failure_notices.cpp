/*
 * Listens to the receiver's output failures and turns them into desktop notices, using m_interval
 * to space them out. A failure outside an interval is shown at once and starts one; a failure
 * within it is only counted and remembered. When the interval ends, the remembered one is shown
 * and a new interval starts, or, if there is none, the burst ends.
 */
#include "features/receiver/outputs/output_failure_notices.h"

#include "core/platform/desktop_notifications.h"

#include <QGuiApplication>

#include <utility>

namespace zantrel::receiver {

namespace {

using namespace std::chrono_literals;

// Enough of a code to tell which one it was, without a long code filling the notice.
constexpr qsizetype shownCodeLength = 24;

QString codeBeginning(const QString &code)
{
    return code.size() <= shownCodeLength ? code : code.first(shownCodeLength) + QStringLiteral("…");
}

} // namespace

OutputFailureNotices::OutputFailureNotices(state::Ref &ref)
    : m_notifications(ref.read(platform::desktopNotificationsProvider))
    , m_rules(ref.read(outputFailureNoticeRulesProvider))
{
    m_interval.setSingleShot(true);
    m_interval.setInterval(m_rules.interval);
    QObject::connect(&m_interval, &QTimer::timeout, &m_interval, [this] { endInterval(); });
    m_subscription = ref.watch(receiverOutputProvider)->outputFailures().listen([this](const OutputFailure &failure) {
        handleFailure(failure);
    });
    ref.onDispose([this] {
        m_subscription.cancel();
        m_interval.stop();
    });
}

void OutputFailureNotices::handleFailure(const OutputFailure &failure)
{
    // Such a failure is not counted either, so later notices leave it out.
    if (m_rules.isWindowActive()) {
        return; // the table in front of the user says it
    }
    ++m_failureCount;
    if (m_interval.isActive()) {
        m_unshown = failure;
    } else {
        // No running interval means the count was reset, so it is 1 here and the notice is the
        // single-code one.
        show(failure);
    }
}

void OutputFailureNotices::endInterval()
{
    if (m_unshown) {
        // With a 5 s interval, failures at 0, 1 and 2 s give a notice at 0 s and one at 5 s that
        // counts 3 and quotes the last. Emptied first, so the same failure is not shown again at
        // 10 s.
        show(*std::exchange(m_unshown, std::nullopt));
    } else {
        m_failureCount = 0; // the burst is over
    }
}

void OutputFailureNotices::show(const OutputFailure &latest)
{
    const QString about = QStringLiteral("«%1»: %2").arg(codeBeginning(latest.code), latest.error);
    if (m_failureCount == 1) {
        m_notifications->show(QStringLiteral("Код не выведен"), about);
    } else {
        m_notifications->show(QStringLiteral("Не выведено кодов: %1").arg(m_failureCount),
                              QStringLiteral("Последний %1").arg(about));
    }
    m_interval.start();
}

const state::Provider<OutputFailureNoticeRules> outputFailureNoticeRulesProvider("outputFailureNoticeRules", [](state::Ref &) {
    return OutputFailureNoticeRules{[] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 5s};
});

const state::Provider<std::shared_ptr<OutputFailureNotices>> outputFailureNoticesProvider(
    "outputFailureNotices", [](state::Ref &ref) { return std::make_shared<OutputFailureNotices>(ref); });

} // namespace zantrel::receiver

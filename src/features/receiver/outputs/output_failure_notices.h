#pragma once

#include "core/state/broadcast.h"
#include "core/state/container.h"
#include "features/receiver/receiver_output_provider.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zantrel::platform {
class DesktopNotifications;
}

namespace zantrel::receiver {

// When the desk's user is looking elsewhere and whether to tell them again.
struct OutputFailureNoticeRules {
    std::function<bool()> isWindowActive;
    // At most one notice in this time; the failures in it are counted into the next one.
    std::chrono::milliseconds interval;
};

// Tells the desk's user, on the desktop, that a code was not output while the window was not
// active: the first failure at once, with its reason and the code's beginning; later ones
// within the interval in one notice with their count, so a burst does not flood the desktop.
class OutputFailureNotices
{
public:
    explicit OutputFailureNotices(state::Ref &ref);

private:
    void handleFailure(const OutputFailure &failure);
    void endInterval();
    void show(const OutputFailure &latest);

    std::shared_ptr<platform::DesktopNotifications> m_notifications;
    OutputFailureNoticeRules m_rules;
    state::Subscription m_subscription;
    QTimer m_interval;
    // Failures of the current burst, shown or not, and the latest one not shown yet.
    int m_failureCount = 0;
    std::optional<OutputFailure> m_unshown;
};

extern const state::Provider<OutputFailureNoticeRules> outputFailureNoticeRulesProvider;
extern const state::Provider<std::shared_ptr<OutputFailureNotices>> outputFailureNoticesProvider;

} // namespace zantrel::receiver

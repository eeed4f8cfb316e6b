/*
 * Backs a switch with the system's autostart entry and keeps no on/off flag of its own: reads and
 * changes go straight to the entry from the current container, and only the last failure's text is
 * stored here.
 */
#include "autostart_switch_model.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/platform/autostart_entry.h"
#include "core/state/container.h"
#include "core/state/container_scope.h"

namespace zantrel {

namespace {

platform::AutostartEntry &entry()
{
    return *state::ContainerScope::current().read(platform::autostartEntryProvider);
}

} // namespace

AutostartSwitchModel::AutostartSwitchModel(QObject *parent)
    : QObject(parent)
{
}

bool AutostartSwitchModel::isEnabled() const
{
    return entry().isEnabled();
}

void AutostartSwitchModel::setEnabled(bool enabled)
{
    // Cleared before the attempt, so a success after a failure leaves no old message.
    m_error.clear();
    try {
        if (enabled) {
            entry().enable();
        } else {
            entry().disable();
        }
    } catch (const std::exception &failure) {
        m_error = QStringLiteral("Не удалось изменить автозапуск: %1").arg(failureText(failure));
        qCWarning(appLog).noquote() << m_error;
    }
    // Also after a failure: the switch goes back to what the entry says.
    Q_EMIT changed();
}

} // namespace zantrel

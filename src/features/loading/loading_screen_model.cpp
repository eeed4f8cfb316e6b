/*
 * Words the connection state for the loading screen. Each getter reads the notifier's current
 * state anew, and each state change is passed on as one signal that makes the view read them
 * again. Nearly every text first asks whether an error is to be shown, so progress and failure
 * wording do not mix.
 */
#include "loading_screen_model.h"

#include "core/providers/connection_provider.h"
#include "core/state/container_scope.h"

#include <algorithm>
#include <chrono>

namespace zantrel {

namespace {

// Whole seconds, rounded up, in the form that follows "через": 1 секунду, 3 секунды, 5 секунд.
QString secondsAfterThrough(std::chrono::milliseconds delay)
{
    // At least one second, so a delay of 0 does not read as "0 секунд"; 1200 ms gives 2.
    const auto seconds = std::max<qint64>(1, std::chrono::ceil<std::chrono::seconds>(delay).count());
    const qint64 lastTwo = seconds % 100;
    const qint64 last = seconds % 10;
    // Numbers ending in 11 to 14 take the plural whatever their last digit: 21 gives "секунду",
    // but 11 and 111 give "секунд".
    const bool teens = lastTwo >= 11 && lastTwo <= 14;
    const char *word = !teens && last == 1 ? "секунду" : !teens && last >= 2 && last <= 4 ? "секунды" : "секунд";
    return QStringLiteral("%1 %2").arg(seconds).arg(QString::fromUtf8(word));
}

} // namespace

LoadingScreenModel::LoadingScreenModel(QObject *parent)
    : QObject(parent)
    , m_connection(state::ContainerScope::current().read(connectionProvider).get())
    , m_retryDelay(state::ContainerScope::current().read(connectionRetryDelayProvider))
{
    // Signal to signal: the model keeps no copy of the state that would need updating first.
    connect(m_connection, &state::NotifierBase::stateChanged, this, &LoadingScreenModel::changed);
}

int LoadingScreenModel::clampedAttempt() const
{
    // Keeps the number shown within the total beside it: attempt 0 reads as 1.
    return std::clamp(m_connection->state().attempt, 1, ConnectionNotifier::maxAttempts);
}

bool LoadingScreenModel::showsError() const
{
    const ConnectionState &state = m_connection->state();
    // An error still held while a new attempt is running stays hidden.
    return state.phase != ConnectionPhase::connecting && state.error.has_value();
}

bool LoadingScreenModel::waitingForAutomaticRetry() const
{
    return m_connection->state().phase == ConnectionPhase::waitingForAutomaticRetry;
}

QString LoadingScreenModel::viewKey() const
{
    return showsError() ? QStringLiteral("connection-error") : QStringLiteral("connecting-%1").arg(clampedAttempt());
}

QString LoadingScreenModel::title() const
{
    if (!showsError()) {
        return QStringLiteral("Подключаемся к серверу");
    }
    return waitingForAutomaticRetry() ? QStringLiteral("Не удалось подключиться") : QStringLiteral("Сервер недоступен");
}

QString LoadingScreenModel::subtitle() const
{
    if (!showsError()) {
        return QStringLiteral("Попытка %1 из %2. Регистрируем или авторизуем устройство…").arg(clampedAttempt()).arg(ConnectionNotifier::maxAttempts);
    }
    // The early return above ensures there is an error to read here.
    return m_connection->state().error->message();
}

QString LoadingScreenModel::attemptsText() const
{
    if (!showsError()) {
        return {};
    }
    const ConnectionException &error = *m_connection->state().error;
    // A pause carried by the error comes first, since it, and not the usual retry delay, then sets
    // the time shown. Parts of a second round up, so 1.2 s reads as 2.
    if (waitingForAutomaticRetry() && error.pause()) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(*error.pause()).count();
        return QStringLiteral("Следующая попытка начнется автоматически через %1 с.").arg(seconds);
    }
    if (waitingForAutomaticRetry() && error.attempt() && error.maxAttempts()) {
        return QStringLiteral("Попытка %1 из %2 завершилась неудачно. Следующая начнется автоматически через %3.")
            .arg(*error.attempt())
            .arg(*error.maxAttempts())
            .arg(secondsAfterThrough(m_retryDelay));
    }
    // Without a limit on attempts there is no count to name, so the text stays general.
    if (!error.maxAttempts()) {
        return QStringLiteral("Подключиться автоматически не удалось. Попробуйте еще раз.");
    }
    return QStringLiteral("Все %1 попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз.")
        .arg(*error.maxAttempts());
}

void LoadingScreenModel::retry()
{
    // The pointer clears itself when the notifier is destroyed; a late press then does nothing.
    if (m_connection) {
        m_connection->retryNow();
    }
}

} // namespace zantrel

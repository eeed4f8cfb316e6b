/*
 * Watches the phase of the connection and starts a new cycle when the last one has used up its
 * attempts. A published state leads to follow, which arms or stops a single timer; the timer, or a
 * network that comes back while it is pending, leads to retry.
 */
#include "core/providers/unattended_reconnect.h"

#include "core/logging.h"
#include "core/providers/connection_provider.h"

#include <QNetworkInformation>

#include <algorithm>

namespace zantrel {

UnattendedReconnect::UnattendedReconnect(state::Ref &ref)
    : m_connection(ref.watch(connectionProvider))
    , m_pauses(ref.read(unattendedPausesProvider))
    , m_nextPause(m_pauses.first)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &UnattendedReconnect::retry);
    connect(m_connection.get(), &state::NotifierBase::stateChanged, this, &UnattendedReconnect::follow);
    // Where the desktop tells (NetworkManager), a network that comes back is tried at once.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    // An active timer means a run has ended in failure and a pause is under way;
                    // in other phases the connection is left alone.
                    if (reachability == QNetworkInformation::Reachability::Online && m_timer.isActive()) {
                        qCInfo(connectionLog) << "the network is back: connecting at once";
                        m_timer.stop();
                        retry();
                    }
                });
    }
    ref.onDispose([this] { m_timer.stop(); });
    // The attempts may already be exhausted when this is built, and no further signal would then
    // come to start the timer.
    follow();
}

void UnattendedReconnect::follow()
{
    switch (m_connection->state().phase) {
    case ConnectionPhase::attemptsExhausted:
        // The notifier signals even for a repeated state; without this check a repeat would
        // restart the pause and double it again.
        if (!m_timer.isActive()) {
            qCInfo(connectionLog) << "trying again in" << m_nextPause.count() << "ms";
            m_timer.start(m_nextPause);
            // The default pauses run 15, 30, 60, 120 and 240 seconds, then stay at 240.
            m_nextPause = std::min(m_nextPause * 2, m_pauses.longest);
        }
        break;
    case ConnectionPhase::connected:
        m_nextPause = m_pauses.first;
        m_timer.stop();
        break;
    default:
        // A cycle is running, so the pending retry goes, but the grown pause is kept in case this
        // run fails too.
        m_timer.stop();
        break;
    }
}

void UnattendedReconnect::retry()
{
    m_connection->retryNow();
}

const state::Provider<UnattendedPauses> unattendedPausesProvider("unattendedPauses",
                                                                 [](state::Ref &) { return UnattendedPauses{}; });

const state::Provider<std::shared_ptr<UnattendedReconnect>> unattendedReconnectProvider(
    "unattendedReconnect", [](state::Ref &ref) { return std::make_shared<UnattendedReconnect>(ref); });

} // namespace zantrel

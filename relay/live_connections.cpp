/*
 * Maps each uid to a weak reference to its session under one mutex, so an entry never keeps a
 * session alive and may outlast it. attach overwrites the entry, detach removes it only when it is
 * dead or still the caller's own, and the readers turn weak references into shared ones under the
 * lock.
 */
#include "live_connections.h"

namespace zantrel::relayserver {

std::shared_ptr<Session> LiveConnections::attach(const std::string &uid, const std::shared_ptr<Session> &session)
{
    const std::lock_guard lock(m_mutex);
    // A uid seen for the first time gets an empty slot here, whose lock() gives null: nothing was
    // replaced.
    auto &slot = m_sessions[uid];
    auto previous = slot.lock();
    slot = session;
    return previous;
}

void LiveConnections::detach(const std::string &uid, const Session *session)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(uid);
    if (it == m_sessions.end()) {
        return;
    }
    const auto current = it->second.lock();
    // After attach of A and then of B, a late detach of A finds B here and leaves it.
    if (!current || current.get() == session) {
        m_sessions.erase(it);
    }
}

std::shared_ptr<Session> LiveConnections::find(const std::string &uid) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(uid);
    return it == m_sessions.end() ? nullptr : it->second.lock();
}

std::vector<std::shared_ptr<Session>> LiveConnections::all() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Session>> sessions;
    sessions.reserve(m_sessions.size());
    for (const auto &[uid, session] : m_sessions) {
        if (auto live = session.lock()) {
            sessions.push_back(std::move(live));
        }
    }
    return sessions;
}

std::size_t LiveConnections::size() const
{
    const std::lock_guard lock(m_mutex);
    // Counts entries whose session has already expired too, so it can exceed the length of all().
    return m_sessions.size();
}

} // namespace zantrel::relayserver

#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zantrel::relayserver {

class Session;

// The authenticated connection of each device, at most one. Safe to call from any thread.
class LiveConnections
{
public:
    // Makes the session the device's connection; returns the one it replaces, if any.
    [[nodiscard]] std::shared_ptr<Session> attach(const std::string &uid, const std::shared_ptr<Session> &session);
    // Forgets the session unless a newer one has taken its place already.
    void detach(const std::string &uid, const Session *session);
    [[nodiscard]] std::shared_ptr<Session> find(const std::string &uid) const;
    [[nodiscard]] std::vector<std::shared_ptr<Session>> all() const;
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::weak_ptr<Session>> m_sessions;
};

} // namespace zantrel::relayserver

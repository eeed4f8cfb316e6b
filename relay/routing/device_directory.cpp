/*
 * Maps each device's uid to its current connection under one mutex. Entries hold weak pointers, so
 * the directory never keeps a connection alive; attach, take and all hand out shared ones.
 */
#include "routing/device_directory.h"

namespace zantrel::relayserver {

std::shared_ptr<DeviceLine> DeviceDirectory::attach(const std::string &uid, std::size_t shard, const std::shared_ptr<DeviceLine> &line)
{
    const std::lock_guard lock(m_mutex);
    // A new uid gets an empty entry here, whose owner locks to null, so the caller sees that
    // nothing was replaced.
    auto &entry = m_devices[uid];
    auto previous = entry.owner.lock();
    entry = Entry{Home{shard, line.get()}, line};
    return previous;
}

bool DeviceDirectory::detach(const std::string &uid, const DeviceLine *line)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_devices.find(uid);
    // If B replaced A under this uid, A's late detach finds B's pointer and leaves the entry
    // alone.
    if (it == m_devices.end() || it->second.home.line != line) {
        return false;
    }
    m_devices.erase(it);
    return true;
}

std::shared_ptr<DeviceLine> DeviceDirectory::take(std::string_view uid)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_devices.find(uid);
    if (it == m_devices.end()) {
        return nullptr;
    }
    // Null when the connection is already gone; the entry is erased either way.
    auto line = it->second.owner.lock();
    m_devices.erase(it);
    return line;
}

std::optional<DeviceDirectory::Home> DeviceDirectory::locate(std::string_view uid) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_devices.find(uid);
    return it == m_devices.end() ? std::nullopt : std::optional(it->second.home);
}

std::vector<std::shared_ptr<DeviceLine>> DeviceDirectory::all() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<DeviceLine>> lines;
    lines.reserve(m_devices.size());
    for (const auto &[uid, entry] : m_devices) {
        // Expired owners are skipped, so the list can be shorter than size().
        if (auto live = entry.owner.lock()) {
            lines.push_back(std::move(live));
        }
    }
    return lines;
}

std::size_t DeviceDirectory::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_devices.size();
}

} // namespace zantrel::relayserver

#pragma once

#include "routing/device_line.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zantrel::relayserver {

// Where a device's authenticated connection is: which shard owns it, and there, which
// connection. The one place a device's home on this node is looked up. Safe to call from any
// thread.
class DeviceDirectory
{
public:
    struct Home
    {
        std::size_t shard = 0;
        // Only for use on that shard's own thread, where the line cannot go meanwhile.
        DeviceLine *line = nullptr;
    };

    // Makes the line the device's connection; returns the one it replaces, if any.
    [[nodiscard]] std::shared_ptr<DeviceLine> attach(const std::string &uid, std::size_t shard, const std::shared_ptr<DeviceLine> &line);
    // Forgets the line unless a newer one has taken its place already; true when it did.
    bool detach(const std::string &uid, const DeviceLine *line);
    // Forgets the device's line, whichever it is, and gives it back.
    [[nodiscard]] std::shared_ptr<DeviceLine> take(std::string_view uid);
    [[nodiscard]] std::optional<Home> locate(std::string_view uid) const;
    [[nodiscard]] std::vector<std::shared_ptr<DeviceLine>> all() const;
    [[nodiscard]] std::size_t size() const;

private:
    struct Entry
    {
        Home home;
        std::weak_ptr<DeviceLine> owner;
    };
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> m_devices;
};

} // namespace zantrel::relayserver

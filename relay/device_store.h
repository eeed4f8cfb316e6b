#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace zantrel::relayserver {

// The database cannot be opened, read or written.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct DeviceIdentity
{
    std::string uid;
    std::string authToken;
};

// Registered devices in SQLite: each UID with the hash of its token, never the token.
// Safe to call from any thread.
class DeviceStore
{
public:
    explicit DeviceStore(const std::filesystem::path &file);
    ~DeviceStore();
    DeviceStore(const DeviceStore &) = delete;
    DeviceStore &operator=(const DeviceStore &) = delete;

    // A new UID and token, stored before they are returned.
    [[nodiscard]] DeviceIdentity registerDevice();
    [[nodiscard]] std::optional<std::string> findUidByToken(const std::string &token);
    [[nodiscard]] bool contains(const std::string &uid);

private:
    std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
};

} // namespace zantrel::relayserver

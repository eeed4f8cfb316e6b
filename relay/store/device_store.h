#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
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
// Writes run on a thread of their own, so a disk sync never holds up the threads that serve
// connections; lookups read through a connection of their own, which write-ahead logging
// lets read while a write syncs. Safe to call from any thread.
class DeviceStore
{
public:
    // The identity, or none when the registry already holds maxDevices devices; or the
    // failure.
    using RegistrationHandler = std::function<void(std::exception_ptr, std::optional<DeviceIdentity>)>;

    // idleExpiryDays: devices not seen for this long are forgotten; 0 keeps them.
    DeviceStore(const std::filesystem::path &file, unsigned idleExpiryDays = 0);
    ~DeviceStore();
    DeviceStore(const DeviceStore &) = delete;
    DeviceStore &operator=(const DeviceStore &) = delete;

    // A new UID and token, on disk before the handler runs on `replyOn`.
    void registerDevice(std::size_t maxDevices, boost::asio::any_io_executor replyOn, RegistrationHandler handler);
    // Notes that the device was seen now, for idle expiry; nothing to wait for.
    void touch(const std::string &uid);
    [[nodiscard]] std::optional<std::string> findUidByToken(const std::string &token);
    [[nodiscard]] bool contains(const std::string &uid);
    // Finishes the writes asked for and stops the writer thread. Called once nothing serves
    // connections any more, before the executors that answers go to are destroyed.
    void close();

private:
    DeviceIdentity insertDevice();
    [[nodiscard]] std::size_t countDevices();
    void expireIdle();
    void scheduleExpiry();

    std::mutex m_readMutex;
    sqlite3 *m_readDb = nullptr;
    // Touched only on the writer thread.
    sqlite3 *m_writeDb = nullptr;
    std::optional<std::size_t> m_deviceCount;
    const unsigned m_idleExpiryDays;
    boost::asio::thread_pool m_writer{1};
    boost::asio::steady_timer m_expiryTimer{m_writer};
};

} // namespace zantrel::relayserver

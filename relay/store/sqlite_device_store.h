#pragma once

#include "store/device_store.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace zantrel::relayserver {

// Registered devices in a local SQLite file. Writes run on a thread of their own, so a disk
// sync never holds up the threads that serve connections; lookups read on the caller's
// thread through a connection of their own, which write-ahead logging lets read while a
// write syncs, and their answers are posted like the writer's.
class SqliteDeviceStore final : public DeviceStore
{
public:
    // idleExpiryDays: devices not seen for this long are forgotten; 0 keeps them.
    explicit SqliteDeviceStore(const std::filesystem::path &file, unsigned idleExpiryDays = 0);
    ~SqliteDeviceStore() override;
    SqliteDeviceStore(const SqliteDeviceStore &) = delete;
    SqliteDeviceStore &operator=(const SqliteDeviceStore &) = delete;

    void registerDevice(std::size_t maxDevices, boost::asio::any_io_executor replyOn, RegistrationHandler handler) override;
    void touch(const std::string &uid) override;
    void findUidByToken(const std::string &token, boost::asio::any_io_executor replyOn, UidHandler handler) override;
    void contains(const std::string &uid, boost::asio::any_io_executor replyOn, PresenceHandler handler) override;
    void close() override;

private:
    DeviceIdentity insertDevice();
    [[nodiscard]] std::size_t countDevices();
    void expireIdle();
    [[nodiscard]] std::optional<std::string> readUidByToken(const std::string &token);
    [[nodiscard]] bool readContains(const std::string &uid);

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

#pragma once

#include "cluster/pg_connection.h"
#include "store/device_store.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zantrel::relayserver {

// Registered devices in PostgreSQL, shared by every relay node that connects to the same
// database. Writes run on a thread and connection of their own, as in the SQLite store;
// lookups on a small pool of their own, so a slow write never holds up an authentication.
// The device count sits in a row of its own that each registration takes in its statement,
// so the cap holds across nodes without counting the table.
class PostgresDeviceStore final : public DeviceStore
{
public:
    // Connects and brings the schema up to date, one node at a time, before it returns;
    // StoreError when it cannot. idleExpiryDays: devices not seen for this long are
    // forgotten; 0 keeps them.
    explicit PostgresDeviceStore(const PgSettings &settings, unsigned idleExpiryDays = 0);
    ~PostgresDeviceStore() override;
    PostgresDeviceStore(const PostgresDeviceStore &) = delete;
    PostgresDeviceStore &operator=(const PostgresDeviceStore &) = delete;

    void registerDevice(std::size_t maxDevices, boost::asio::any_io_executor replyOn, RegistrationHandler handler) override;
    void touch(const std::string &uid) override;
    void findUidByToken(const std::string &token, boost::asio::any_io_executor replyOn, UidHandler handler) override;
    void contains(const std::string &uid, boost::asio::any_io_executor replyOn, PresenceHandler handler) override;
    void close() override;

private:
    template<typename Result, typename Query>
    void lookUp(boost::asio::any_io_executor replyOn, std::function<void(std::exception_ptr, Result)> handler, Query query);
    void migrate();
    void expireIdle();

    // Lookups at once; a connection each.
    static constexpr std::size_t readerCount = 2;

    const unsigned m_idleExpiryDays;
    // Touched only on the writer thread, after the constructor.
    PgConnection m_writeDb;
    // One per reader thread, each taken for one lookup.
    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<PgConnection>> m_idleReaders;
    boost::asio::thread_pool m_readers{readerCount};
    boost::asio::thread_pool m_writer{1};
    boost::asio::steady_timer m_expiryTimer{m_writer};
};

} // namespace zantrel::relayserver

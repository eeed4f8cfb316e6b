#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zantrel::relayserver {

// The registry cannot be reached, read or written.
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

// The registered devices: each UID with the hash of its token, never the token. Every answer
// comes as a handler posted to the executor the caller names, never run inside the call, so
// a thread that serves connections never waits for the registry. Safe to call from any
// thread.
class DeviceStore
{
public:
    // The identity, or none when the registry already holds maxDevices devices; or the
    // failure.
    using RegistrationHandler = std::function<void(std::exception_ptr, std::optional<DeviceIdentity>)>;
    // The device's UID, or none when no device has this token; or the failure.
    using UidHandler = std::function<void(std::exception_ptr, std::optional<std::string>)>;
    // Whether the device is registered; or the failure.
    using PresenceHandler = std::function<void(std::exception_ptr, bool)>;

    virtual ~DeviceStore() = default;

    // A new UID and token, kept for good before the handler runs on `replyOn`.
    virtual void registerDevice(std::size_t maxDevices, boost::asio::any_io_executor replyOn, RegistrationHandler handler) = 0;
    // Notes that the device was seen now, for idle expiry; nothing to wait for.
    virtual void touch(const std::string &uid) = 0;
    virtual void findUidByToken(const std::string &token, boost::asio::any_io_executor replyOn, UidHandler handler) = 0;
    virtual void contains(const std::string &uid, boost::asio::any_io_executor replyOn, PresenceHandler handler) = 0;
    // Finishes the writes asked for and stops the store's threads. Called once nothing serves
    // connections any more, before the executors that answers go to are destroyed.
    virtual void close() = 0;

protected:
    // Runs `sweep` now and then every hour on the timer's executor, until the timer is
    // cancelled.
    static void sweepHourly(boost::asio::steady_timer &timer, std::function<void()> sweep);

    // Runs `work` here and posts its result, or its failure, to `replyOn`.
    template<typename Result, typename Work>
    static void answer(const boost::asio::any_io_executor &replyOn, std::function<void(std::exception_ptr, Result)> handler, Work &&work)
    {
        std::exception_ptr failure;
        Result result{};
        try {
            result = work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The failure moves with the answer: its exception is then counted and freed on the
        // receiving thread alone, never by two threads at once.
        boost::asio::post(replyOn, [handler = std::move(handler), failure = std::move(failure), result = std::move(result)]() mutable {
            handler(std::move(failure), std::move(result));
        });
    }
};

} // namespace zantrel::relayserver

#pragma once

#include "store/device_store.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace zantrel::test {

// A store's calls as a test makes them: each waits, bounded, for its answer, and throws the
// store's failure. Outlives every store it asked, as a writer thread may still be leaving
// post() when its answer has run.
class DeviceStoreCalls
{
public:
    std::optional<relayserver::DeviceIdentity> registerOne(relayserver::DeviceStore &store, std::size_t maxDevices = 100)
    {
        return wait<std::optional<relayserver::DeviceIdentity>>(
            [&](auto replyOn, auto handler) { store.registerDevice(maxDevices, replyOn, handler); });
    }

    std::optional<std::string> findUid(relayserver::DeviceStore &store, const std::string &token)
    {
        return wait<std::optional<std::string>>([&](auto replyOn, auto handler) { store.findUidByToken(token, replyOn, handler); });
    }

    bool contains(relayserver::DeviceStore &store, const std::string &uid)
    {
        return wait<bool>([&](auto replyOn, auto handler) { store.contains(uid, replyOn, handler); });
    }

private:
    template<typename Result, typename Call>
    Result wait(Call call)
    {
        m_replies.restart();
        auto pending = boost::asio::make_work_guard(m_replies);
        std::optional<Result> answered;
        std::exception_ptr failed;
        call(m_replies.get_executor(), std::function<void(std::exception_ptr, Result)>([&](std::exception_ptr failure, Result result) {
                 failed = failure;
                 answered = std::move(result);
                 pending.reset();
             }));
        m_replies.run_for(std::chrono::seconds(30));
        if (failed) {
            std::rethrow_exception(failed);
        }
        if (!answered) {
            throw std::runtime_error("the store did not answer in time");
        }
        return std::move(*answered);
    }

    boost::asio::io_context m_replies;
};

} // namespace zantrel::test

/*
 * Runs a sweep at once, then waits an hour after each run and passes the callback on to the next
 * wait; a wait that ends in an error stops the chain.
 */
#include "store/device_store.h"

#include <chrono>

namespace zantrel::relayserver {

void DeviceStore::sweepHourly(boost::asio::steady_timer &timer, std::function<void()> sweep)
{
    sweep();
    timer.expires_after(std::chrono::hours(1));
    timer.async_wait([&timer, sweep = std::move(sweep)](const boost::system::error_code &error) mutable {
        if (!error) {
            sweepHourly(timer, std::move(sweep));
        }
    });
}

} // namespace zantrel::relayserver

/*
 * Hands messages to nats.c and has one thread flush the connection right after. Publishing raises
 * m_flushWanted and whenConfirmed() queues a handler; either wakes flushUntilStopped(), which
 * takes both together, flushes, and posts the handlers it took. After stop() nothing more is
 * flushed or posted.
 */
#include "cluster/nats_flusher.h"

#include <boost/asio/post.hpp>

namespace zantrel::relayserver {

NatsFlusher::NatsFlusher(NatsConnection &nats)
    : m_nats(nats)
    , m_thread([this] { flushUntilStopped(); })
{
}

NatsFlusher::~NatsFlusher()
{
    stop();
}

void NatsFlusher::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // The destructor calls stop() again after an explicit one; the thread is joined once.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void NatsFlusher::publish(const char *subject, std::string_view data)
{
    natsConnection_Publish(m_nats.get(), subject, data.data(), static_cast<int>(data.size()));
    flushSoon();
}

bool NatsFlusher::publishRequest(const char *subject, const char *replyTo, std::string_view data)
{
    if (natsConnection_PublishRequest(m_nats.get(), subject, replyTo, data.data(), static_cast<int>(data.size())) != NATS_OK) {
        return false;
    }
    flushSoon();
    return true;
}

void NatsFlusher::whenConfirmed(boost::asio::any_io_executor executor, std::function<void()> then)
{
    {
        const std::lock_guard lock(m_mutex);
        m_toConfirm.emplace_back(std::move(executor), std::move(then));
    }
    m_wake.notify_one();
}

// Under load the flag is set already, and a publish costs no wake-up.
void NatsFlusher::flushSoon()
{
    // Still set, the flag has yet to be cleared, and the flush comes after that, so it covers this
    // message too.
    if (m_flushWanted.load(std::memory_order_acquire)) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, or the thread could miss the wake-up between testing its condition
        // and falling asleep.
        m_flushWanted.store(true, std::memory_order_release);
    }
    m_wake.notify_one();
}

void NatsFlusher::flushUntilStopped()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || m_flushWanted.load(std::memory_order_acquire) || !m_toConfirm.empty(); });
        if (m_stopping) {
            return;
        }
        auto confirmed = std::exchange(m_toConfirm, {});
        // Cleared before the flush: a message published during it raises the flag again and gets
        // another round.
        m_flushWanted.store(false, std::memory_order_release);
        // Publishers must not wait for a flush of up to 2 seconds.
        lock.unlock();
        if (m_nats.isConnected()) {
            natsConnection_FlushTimeout(m_nats.get(), 2000);
        }
        for (auto &[executor, then] : confirmed) {
            boost::asio::post(executor, std::move(then));
        }
        lock.lock();
    }
}

} // namespace zantrel::relayserver

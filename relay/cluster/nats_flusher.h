#pragma once

#include "cluster/nats_connection.h"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zantrel::relayserver {

// Everything a node publishes goes out through here, written at once. nats.c writes what
// was published a millisecond after its first publish, to gather more: twice per message
// across nodes. This thread writes it at once with a ping instead, and whatever comes while
// it waits for the pong goes with the next: batches as large as the load. The pong also says
// the server has this node's subscriptions so far. Safe to call from any thread.
class NatsFlusher
{
public:
    explicit NatsFlusher(NatsConnection &nats);
    ~NatsFlusher();
    NatsFlusher(const NatsFlusher &) = delete;
    NatsFlusher &operator=(const NatsFlusher &) = delete;

    void publish(const char *subject, std::string_view data);
    // False when nats.c did not take it.
    [[nodiscard]] bool publishRequest(const char *subject, const char *replyTo, std::string_view data);
    // Posts `then` to `executor` once the server has what was published and subscribed to
    // until now, or could not be asked.
    void whenConfirmed(boost::asio::any_io_executor executor, std::function<void()> then);
    // Ends the thread; what waits to be confirmed is dropped. Publishing still works, unflushed.
    void stop();

private:
    void flushSoon();
    void flushUntilStopped();

    NatsConnection &m_nats;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_flushWanted = false;
    std::vector<std::pair<boost::asio::any_io_executor, std::function<void()>>> m_toConfirm;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace zantrel::relayserver

/*
 * Keeps one deadline per client in a map and checks them all with a single timer. Scheduling
 * stores the deadline and starts a wait if none is pending. When the wait ends, the sweep moves
 * due clients from the map to a firing list, calls them in turn and starts another wait while the
 * map has entries. With no clients left, the timer stays idle.
 */
#include "shard_clock.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <algorithm>

namespace zantrel::relayserver {

namespace asio = boost::asio;

asio::execution_context::id ShardClock::id;

ShardClock::ShardClock(asio::execution_context &context)
    : asio::execution_context::service(context)
    // The relay's shards, its tests and its fuzzer all run connections on io_contexts.
    , m_timer(static_cast<asio::io_context &>(context))
{
}

ShardClock &ShardClock::of(const asio::any_io_executor &executor)
{
    return asio::use_service<ShardClock>(asio::query(executor, asio::execution::context));
}

void ShardClock::schedule(Client &client, Clock::time_point at)
{
    m_clients[&client] = at;
    // If this client is due in the sweep under way but not yet called, its old turn is dropped, so
    // only the new deadline calls it.
    std::replace(m_firing.begin(), m_firing.end(), &client, static_cast<Client *>(nullptr));
    arm();
}

void ShardClock::cancel(Client &client)
{
    m_clients.erase(&client);
    std::replace(m_firing.begin(), m_firing.end(), &client, static_cast<Client *>(nullptr));
}

void ShardClock::shutdown()
{
    m_clients.clear();
    m_firing.clear();
    m_timer.cancel();
}

void ShardClock::arm()
{
    // A pending wait is left to run, since expires_after would cancel it. A deadline 5 ms away
    // when the wait starts is thus met at about 20 ms.
    if (m_armed || m_clients.empty()) {
        return;
    }
    m_armed = true;
    m_timer.expires_after(step);
    m_timer.async_wait([this](const boost::system::error_code &error) {
        m_armed = false;
        if (!error) {
            sweep();
        }
    });
}

void ShardClock::sweep()
{
    const auto now = Clock::now();
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->second <= now) {
            m_firing.push_back(it->first);
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
    // A client may cancel or schedule any client while it is called.
    for (std::size_t i = 0; i < m_firing.size(); ++i) {
        if (Client *client = m_firing[i]) {
            m_firing[i] = nullptr;
            client->due();
        }
    }
    m_firing.clear();
    arm();
}

} // namespace zantrel::relayserver

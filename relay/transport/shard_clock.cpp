#include "transport/shard_clock.h"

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
    unlink(client);
    // Never into a step already swept: a time gone by is due in the next sweep.
    client.m_step = std::max(stepsTo(at), m_swept + 1);
    link(client, &m_wheel[client.m_step % stepsPerTurn]);
    arm();
}

void ShardClock::cancel(Client &client)
{
    unlink(client);
}

// Clients may still be cancelled while the io_context is destroyed; by then they are in no list.
void ShardClock::shutdown()
{
    for (Client *&head : m_wheel) {
        while (head) {
            unlink(*head);
        }
    }
    while (m_firing) {
        unlink(*m_firing);
    }
    m_timer.cancel();
}

void ShardClock::link(Client &client, Client **head)
{
    client.m_next = *head;
    if (client.m_next) {
        client.m_next->m_link = &client.m_next;
    }
    *head = &client;
    client.m_link = head;
    ++m_waiting;
}

void ShardClock::unlink(Client &client)
{
    if (!client.m_link) {
        return;
    }
    *client.m_link = client.m_next;
    if (client.m_next) {
        client.m_next->m_link = client.m_link;
    }
    client.m_link = nullptr;
    client.m_next = nullptr;
    --m_waiting;
}

// The first step at or after `at`, counted from the clock's start.
std::uint64_t ShardClock::stepsTo(Clock::time_point at) const
{
    if (at <= m_start) {
        return 0;
    }
    return static_cast<std::uint64_t>((at - m_start + step - Clock::duration(1)) / step);
}

void ShardClock::arm()
{
    if (m_armed || m_waiting == 0) {
        return;
    }
    m_armed = true;
    m_timer.expires_at(m_start + step * (m_swept + 1));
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
    const std::uint64_t reached = now <= m_start ? 0 : static_cast<std::uint64_t>((now - m_start) / step);
    // Every step come since the last sweep, and each step of the wheel at most once.
    const std::uint64_t first = std::max(m_swept + 1, reached >= stepsPerTurn ? reached - stepsPerTurn + 1 : 0);
    for (std::uint64_t at = first; at <= reached; ++at) {
        Client **cursor = &m_wheel[at % stepsPerTurn];
        while (Client *client = *cursor) {
            if (client->m_step <= reached) {
                unlink(*client);
                link(*client, &m_firing);
            } else {
                cursor = &client->m_next; // a later turn's
            }
        }
    }
    m_swept = std::max(m_swept, reached);
    // A client may cancel or schedule any client while it is called.
    while (Client *client = m_firing) {
        unlink(*client);
        client->due();
    }
    arm();
}

} // namespace zantrel::relayserver

#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zantrel::relayserver {

// One timer for the deadlines of all the connections of one shard (an io_context service):
// a connection waiting for its next deadline costs two links of its own, not a timer and a
// pending wait. Deadlines are met to within one step.
//
// A wheel of steps: scheduling and cancelling link or unlink a client, and each sweep looks
// only at the steps that have come, so its work follows the clients due. A deadline further
// off than one turn of the wheel is looked at once a turn until it comes.
class ShardClock : public boost::asio::execution_context::service
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto step = std::chrono::milliseconds(20);

    class Client
    {
    public:
        virtual void due() = 0;

    protected:
        Client() = default;
        ~Client() = default;
        Client(const Client &) = delete;
        Client &operator=(const Client &) = delete;

    private:
        friend class ShardClock;
        // The link that points at this client, in a step's list or the sweep's; none when it
        // waits for nothing.
        Client **m_link = nullptr;
        Client *m_next = nullptr;
        std::uint64_t m_step = 0;
    };

    static boost::asio::execution_context::id id;

    explicit ShardClock(boost::asio::execution_context &context);

    // The clock of the io_context an executor belongs to.
    [[nodiscard]] static ShardClock &of(const boost::asio::any_io_executor &executor);

    // Calls client.due() once, at `at` or within a step after, unless cancelled or
    // scheduled again meanwhile.
    void schedule(Client &client, Clock::time_point at);
    void cancel(Client &client);

private:
    // About 41 s a turn: the handshake's deadline and a ping interval fit in one.
    static constexpr std::size_t stepsPerTurn = 2048;

    void shutdown() override;
    void link(Client &client, Client **head);
    void unlink(Client &client);
    [[nodiscard]] std::uint64_t stepsTo(Clock::time_point at) const;
    void arm();
    void sweep();

    boost::asio::steady_timer m_timer;
    const Clock::time_point m_start = Clock::now();
    std::vector<Client *> m_wheel = std::vector<Client *>(stepsPerTurn, nullptr);
    // Those due in the sweep under way; one cancelled or scheduled again leaves it.
    Client *m_firing = nullptr;
    std::uint64_t m_swept = 0;
    std::size_t m_waiting = 0;
    bool m_armed = false;
};

} // namespace zantrel::relayserver

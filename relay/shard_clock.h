#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <unordered_map>
#include <vector>

namespace zantrel::relayserver {

// One timer for the deadlines of all the connections of one shard (an io_context service):
// a connection waiting for its next deadline costs a map entry, not a timer and a pending
// wait of its own. Deadlines are met to within one step.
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
        ~Client() = default;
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
    void shutdown() override;
    void arm();
    void sweep();

    boost::asio::steady_timer m_timer;
    std::unordered_map<Client *, Clock::time_point> m_clients;
    // Those due in the sweep under way; a cancelled one is left null.
    std::vector<Client *> m_firing;
    bool m_armed = false;
};

} // namespace zantrel::relayserver

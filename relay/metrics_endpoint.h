#pragma once

#include "relay_config.h"
#include "relay_context.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>

namespace zantrel::relayserver {

// Plain HTTP on a loopback address: GET /healthz and GET /metrics (Prometheus text), one
// request per connection. Runs on the relay's io_context and ends when it stops.
class MetricsEndpoint
{
public:
    // Binds at once, so a busy port fails before the relay starts.
    MetricsEndpoint(boost::asio::io_context &io, const MetricsListen &listen, RelayContext &relay);

    void start();
    [[nodiscard]] boost::asio::ip::tcp::endpoint endpoint() const;

private:
    boost::asio::awaitable<void> acceptConnections();
    boost::asio::awaitable<void> answer(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context &m_io;
    RelayContext &m_relay;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<std::size_t> m_open = 0;
};

} // namespace zantrel::relayserver

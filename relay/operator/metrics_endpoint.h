#pragma once

#include "operator/relay_config.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace zantrel::relayserver {

// Plain HTTP on a loopback address: GET /healthz and GET /metrics (Prometheus text), one
// request per connection. Runs on the relay's io_context and ends when it stops.
class MetricsEndpoint
{
public:
    // The text /metrics serves, made anew for each request on the endpoint's own strand.
    using Exposition = std::function<std::string()>;

    // Binds at once, so a busy port fails before the relay starts.
    MetricsEndpoint(boost::asio::io_context &io, const MetricsListen &listen, Exposition exposition);

    void start();
    [[nodiscard]] boost::asio::ip::tcp::endpoint endpoint() const;

private:
    boost::asio::awaitable<void> acceptConnections();
    boost::asio::awaitable<void> answer(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context &m_io;
    Exposition m_exposition;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<std::size_t> m_open = 0;
};

} // namespace zantrel::relayserver

#pragma once

#include "relay_context.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

namespace zantrel::relayserver {

// The listening socket and the server's life: accepts connections until SIGINT or SIGTERM,
// then closes the devices' connections and stops the io_context.
class RelayServer
{
public:
    // Binds at once, so a busy port fails here, before anything runs.
    RelayServer(boost::asio::io_context &io, boost::asio::ssl::context &tls, RelayContext &relay);

    void start();
    [[nodiscard]] boost::asio::ip::tcp::endpoint endpoint() const;

private:
    boost::asio::awaitable<void> acceptConnections();
    boost::asio::awaitable<void> stopOnSignal();

    boost::asio::io_context &m_io;
    // The acceptor is touched by both coroutines; the strand keeps them apart.
    boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
    boost::asio::ssl::context &m_tls;
    RelayContext &m_relay;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::signal_set m_signals;
};

} // namespace zantrel::relayserver

#pragma once

#include "relay_context.h"
#include "routing/shards.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>

namespace zantrel::relayserver {

// The listening socket and the server's life: accepts connections, handing each to the
// shards in turn, until SIGINT or SIGTERM, then closes the devices' connections and stops
// the shards. Runs on the first shard.
class RelayServer
{
public:
    // Binds at once, so a busy port fails here, before anything runs.
    RelayServer(Shards &shards, boost::asio::ssl::context &tls, RelayContext &relay);

    void start();
    [[nodiscard]] boost::asio::ip::tcp::endpoint endpoint() const;

private:
    boost::asio::awaitable<void> acceptConnections();
    boost::asio::awaitable<void> stopOnSignal();

    Shards &m_shards;
    boost::asio::ssl::context &m_tls;
    RelayContext &m_relay;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::signal_set m_signals;
};

} // namespace zantrel::relayserver

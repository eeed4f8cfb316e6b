/*
 * Runs the relay's listening side as two coroutines on the first shard's executor. One accepts
 * sockets, asks admission for a place and posts a new session to its shard; the other waits for a
 * signal, closes the acceptor and the registered devices, then stops the shards. They meet at the
 * acceptor: closing it aborts the pending accept, which ends the accept loop.
 */
#include "relay_server.h"

#include "operator/relay_log.h"
#include "session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace zantrel::relayserver {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Makes each co_await return its error code as the first tuple element instead of throwing, so the
// loops can handle failures in place.
constexpr auto awaitResult = asio::as_tuple(asio::use_awaitable);
// Devices get this long to answer the closing handshake before the process ends anyway.
constexpr auto shutdownGrace = std::chrono::seconds(2);
// After a failed accept (out of descriptors, say), so the loop does not spin.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

// Takes a numeric IPv4 or IPv6 address only; make_address does not resolve host names and throws
// on them.
tcp::endpoint listenEndpoint(const RelayConfig &config)
{
    return {asio::ip::make_address(config.listenAddress), config.port};
}

} // namespace

RelayServer::RelayServer(Shards &shards, asio::ssl::context &tls, RelayContext &relay)
    : m_shards(shards)
    , m_tls(tls)
    , m_relay(relay)
    , m_acceptor(shards.context(0), listenEndpoint(relay.config))
    , m_signals(shards.context(0), SIGINT, SIGTERM)
{
    // Done in the constructor, so the router has the executors before start() lets any session in.
    m_relay.router.setShards(shards.executors());
}

void RelayServer::start()
{
    asio::co_spawn(m_acceptor.get_executor(), acceptConnections(), asio::detached);
    asio::co_spawn(m_acceptor.get_executor(), stopOnSignal(), asio::detached);
}

// Asks the socket rather than the configuration, so with port 0 it gives the port the system
// picked.
tcp::endpoint RelayServer::endpoint() const
{
    return m_acceptor.local_endpoint();
}

asio::awaitable<void> RelayServer::acceptConnections()
{
    for (;;) {
        // Chosen before the accept, because the new socket is tied to that shard's context from
        // the start. A failed or refused connection uses up its turn too.
        const std::size_t shard = m_shards.next();
        auto [error, socket] = co_await m_acceptor.async_accept(m_shards.context(shard), awaitResult);
        if (error == asio::error::operation_aborted) {
            co_return;
        }
        if (error) {
            logLine("accept failed: " + error.message());
            asio::steady_timer pause(m_acceptor.get_executor(), acceptRetryDelay);
            co_await pause.async_wait(awaitResult);
            continue;
        }
        // The peer may have disconnected already; with an error code the lookup reports that
        // instead of throwing out of the loop.
        boost::system::error_code gone;
        const auto peer = socket.remote_endpoint(gone);
        if (gone) {
            continue;
        }
        const auto place = m_relay.admission.admit(peer.address(), m_relay.openConnections.load());
        if (!place) {
            logLine(LogLevel::warning, "connection refused: the limit of open connections is reached");
            ++m_relay.metrics.refusedConnections;
            // Leaving the iteration destroys the socket, which closes the refused connection.
            continue;
        }
        auto session = std::make_shared<Session>(std::move(socket), shard, peer.address(), *place, m_tls, m_relay);
        // The session starts on its own shard, not on this one; the lambda's shared_ptr keeps it
        // alive until then.
        asio::post(m_shards.context(shard), [session = std::move(session)] { session->start(); });
    }
}

asio::awaitable<void> RelayServer::stopOnSignal()
{
    auto [error, signal] = co_await m_signals.async_wait(awaitResult);
    if (error) {
        co_return;
    }
    logLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    // all() returns a copy holding shared pointers, so the directory's mutex is free while the
    // lines are being closed.
    for (const auto &session : m_relay.directory.all()) {
        session->close(websocket::closeCode::goingAway, "server shutting down");
    }
    // Connections still opening are not worth waiting for; devices reconnect on their own.
    const auto giveUp = std::chrono::steady_clock::now() + shutdownGrace;
    // Checks every 20 ms whether the directory has emptied, so at most about 100 times within the
    // two seconds of grace.
    asio::steady_timer poll(m_acceptor.get_executor());
    while (m_relay.directory.size() > 0 && std::chrono::steady_clock::now() < giveUp) {
        poll.expires_after(std::chrono::milliseconds(20));
        co_await poll.async_wait(awaitResult);
    }
    m_shards.stop();
}

} // namespace zantrel::relayserver

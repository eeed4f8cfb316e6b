#include "relay_server.h"

#include "relay_log.h"
#include "session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace zantrel::relayserver {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto awaitResult = asio::as_tuple(asio::use_awaitable);
// Devices get this long to answer the closing handshake before the process ends anyway.
constexpr auto shutdownGrace = std::chrono::seconds(2);
// After a failed accept (out of descriptors, say), so the loop does not spin.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

void logRefusal(ConnectionAdmission::Verdict verdict, const asio::ip::address &address)
{
    switch (verdict) {
    case ConnectionAdmission::Verdict::relayFull:
        logLine(LogLevel::warning, "connection refused: the limit of open connections is reached");
        return;
    case ConnectionAdmission::Verdict::unauthenticatedFull:
        logLine(LogLevel::warning, "connection refused: the share of connections still in their handshake is taken");
        return;
    case ConnectionAdmission::Verdict::addressFull:
        logLine(LogLevel::warning, "connection refused: " + address.to_string() + " has as many connections in their handshake as allowed");
        return;
    case ConnectionAdmission::Verdict::admitted:
        return;
    }
}

tcp::endpoint listenEndpoint(const RelayConfig &config)
{
    return {asio::ip::make_address(config.listenAddress), config.port};
}

} // namespace

RelayServer::RelayServer(asio::io_context &io, asio::ssl::context &tls, RelayContext &relay)
    : m_io(io)
    , m_strand(asio::make_strand(io))
    , m_tls(tls)
    , m_relay(relay)
    , m_acceptor(m_strand, listenEndpoint(relay.config))
    , m_signals(m_strand, SIGINT, SIGTERM)
{
}

void RelayServer::start()
{
    asio::co_spawn(m_strand, acceptConnections(), asio::detached);
    asio::co_spawn(m_strand, stopOnSignal(), asio::detached);
}

tcp::endpoint RelayServer::endpoint() const
{
    return m_acceptor.local_endpoint();
}

asio::awaitable<void> RelayServer::acceptConnections()
{
    for (;;) {
        tcp::socket socket(asio::make_strand(m_io));
        auto [error] = co_await m_acceptor.async_accept(socket, awaitResult);
        if (error == asio::error::operation_aborted) {
            co_return;
        }
        if (error) {
            logLine("accept failed: " + error.message());
            asio::steady_timer pause(m_strand, acceptRetryDelay);
            co_await pause.async_wait(awaitResult);
            continue;
        }
        boost::system::error_code gone;
        const auto peer = socket.remote_endpoint(gone);
        if (gone) {
            continue;
        }
        if (const auto verdict = m_relay.admission.admit(peer.address(), m_relay.openConnections.load());
            verdict != ConnectionAdmission::Verdict::admitted) {
            logRefusal(verdict, peer.address());
            ++m_relay.metrics.refusedConnections;
            continue;
        }
        std::make_shared<Session>(std::move(socket), peer.address(), m_tls, m_relay)->start();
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
    for (const auto &session : m_relay.live.all()) {
        session->close({boost::beast::websocket::close_code::going_away, "server shutting down"});
    }
    // Connections still opening are not worth waiting for; devices reconnect on their own.
    const auto giveUp = std::chrono::steady_clock::now() + shutdownGrace;
    asio::steady_timer poll(m_strand);
    while (m_relay.live.size() > 0 && std::chrono::steady_clock::now() < giveUp) {
        poll.expires_after(std::chrono::milliseconds(20));
        co_await poll.async_wait(awaitResult);
    }
    m_io.stop();
}

} // namespace zantrel::relayserver

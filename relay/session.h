#pragma once

#include "client_frames.h"
#include "device_transport.h"
#include "relay_context.h"
#include "token_bucket.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zantrel::relayserver {

// The relay's rules for one device connection: the handshake within its deadline, then
// relay.send frames routed to their receivers, every refusal answered with relay.error.
// The connection itself is its DeviceTransport's. Everything it owns is touched only on its
// own strand; other threads reach it through deliver() and close(), which post there.
class Session : public std::enable_shared_from_this<Session>
{
public:
    using WrittenHandler = DeviceTransport::WrittenHandler;

    // The socket's executor must be a strand of its own.
    // The address holds an unauthenticated place in the relay's admission, which the session
    // gives back.
    Session(boost::asio::ip::tcp::socket socket, const boost::asio::ip::address &address, boost::asio::ssl::context &tls,
            RelayContext &relay);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void start();
    void deliver(std::string frame, WrittenHandler onWritten);
    void close(boost::beast::websocket::close_reason reason);
    // One frame's text as read from the connection; public so the frame handling can be
    // driven without a socket. Runs on the session's strand.
    void handleFrame(std::string_view utf8);

private:
    using Clock = std::chrono::steady_clock;

    // Takes `self` so the session lives as long as it runs.
    boost::asio::awaitable<void> watchHandshake(std::shared_ptr<Session> self, Clock::time_point deadline);

    void dispatchFrame(std::string_view utf8);
    void refuseFrame(std::exception_ptr failure);
    void handleHandshake(const std::string &type, const relay::Json &frame);
    void finishRegistration(std::exception_ptr failure, std::optional<DeviceIdentity> identity);
    void handleAfterHandshake(const relay::Json &frame);
    void becomeDevice(const std::string &uid);
    void route(SendRequest request);
    void ending();
    void log(std::string_view text) const;

    RelayContext &m_relay;
    const std::uint64_t m_number;
    const boost::asio::ip::address m_address;
    DeviceTransport m_transport;
    boost::asio::steady_timer m_handshakeTimer;
    TokenBucket m_bucket;
    std::optional<std::string> m_uid;
    bool m_authenticated = false;
    bool m_registering = false;
};

} // namespace zantrel::relayserver

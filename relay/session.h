#pragma once

#include "client_frames.h"
#include "relay_context.h"
#include "tls_stream.h"
#include "token_bucket.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zantrel::relayserver {

// One device connection: TLS, the WebSocket upgrade on the relay path, the handshake, then
// relay.send frames. Everything it owns is touched only on its own strand; other threads
// reach it through deliver() and close(), which post there.
class Session : public std::enable_shared_from_this<Session>
{
public:
    // Learns whether a queued frame reached the socket.
    using WrittenHandler = std::function<void(bool written)>;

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
    struct Outgoing
    {
        std::string frame;
        WrittenHandler onWritten;
    };
    using Clock = std::chrono::steady_clock;

    // Coroutines take `self` so the session lives as long as any of them runs.
    boost::asio::awaitable<void> run(std::shared_ptr<Session> self);
    boost::asio::awaitable<std::string> serve();
    boost::asio::awaitable<void> refuse(unsigned version, boost::beast::http::status status);
    boost::asio::awaitable<void> watchHandshake(std::shared_ptr<Session> self, Clock::time_point deadline);
    boost::asio::awaitable<void> writeQueued(std::shared_ptr<Session> self);

    void dispatchFrame(std::string_view utf8);
    void refuseFrame(std::exception_ptr failure);
    void handleHandshake(const std::string &type, const relay::Json &frame);
    void finishRegistration(std::exception_ptr failure, std::optional<DeviceIdentity> identity);
    void handleAfterHandshake(const relay::Json &frame);
    void becomeDevice(const std::string &uid);
    void route(SendRequest request);
    void enqueue(std::string frame, WrittenHandler onWritten);
    void requestClose(boost::beast::websocket::close_reason reason);
    void startWriting();
    void abort();
    void teardown(const std::string &why);
    [[nodiscard]] std::string readFailure(const boost::system::error_code &error) const;
    void log(std::string_view text) const;

    using Stream = boost::beast::websocket::stream<TlsStream>;

    RelayContext &m_relay;
    const std::uint64_t m_number;
    const boost::asio::ip::address m_address;
    std::string m_peer;
    Stream m_ws;
    boost::asio::steady_timer m_handshakeTimer;
    TokenBucket m_bucket;
    std::optional<std::string> m_uid;
    std::deque<Outgoing> m_queue;
    std::size_t m_queuedBytes = 0;
    std::optional<boost::beast::websocket::close_reason> m_closeReason;
    bool m_open = false;
    bool m_authenticated = false;
    bool m_registering = false;
    bool m_writing = false;
    bool m_closing = false;
    bool m_ended = false;
};

} // namespace zantrel::relayserver

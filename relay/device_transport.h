#pragma once

#include "metrics.h"
#include "relay_config.h"
#include "tls_stream.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zantrel::relayserver {

// One device's secure WebSocket: the TLS handshake, the upgrade on the relay's path, the
// frames read, a bounded queue of frames to write, closing and teardown. What the frames
// mean is its owner's business. Touched only on its socket's strand.
class DeviceTransport
{
public:
    // Learns whether a queued frame reached the socket.
    using WrittenHandler = std::function<void(bool written)>;

    struct Handlers
    {
        // Each frame's text as read.
        std::function<void(std::string_view utf8)> frame;
        // The connection is gone; called once, before the unsent frames are failed.
        std::function<void()> ending;
        std::function<void(std::string_view line)> log;
    };

    // The socket's executor must be a strand of its own.
    DeviceTransport(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context &tls, const RelayLimits &limits,
                    RelayMetrics &metrics, Handlers handlers);
    DeviceTransport(const DeviceTransport &) = delete;
    DeviceTransport &operator=(const DeviceTransport &) = delete;

    // Runs the connection until it ends; `owner` holds whatever this lives in alive meanwhile.
    void start(std::shared_ptr<void> owner);
    // Queues a frame; a peer that lets more than the limit pile up is dropped.
    void send(std::string frame, WrittenHandler onWritten);
    // Writes what is queued, then the close frame; before the upgrade, drops the connection.
    void close(boost::beast::websocket::close_reason reason);

    [[nodiscard]] bool isEnding() const noexcept { return m_closing || m_ended; }
    [[nodiscard]] const std::string &peer() const noexcept { return m_peer; }
    [[nodiscard]] boost::asio::any_io_executor executor() { return m_ws.get_executor(); }

private:
    struct Outgoing
    {
        std::string frame;
        WrittenHandler onWritten;
    };
    using Stream = boost::beast::websocket::stream<TlsStream>;

    boost::asio::awaitable<void> run(std::shared_ptr<void> owner);
    boost::asio::awaitable<std::string> serve();
    boost::asio::awaitable<std::optional<std::string>> upgrade();
    boost::asio::awaitable<void> refuse(unsigned version, boost::beast::http::status status);
    boost::asio::awaitable<void> writeQueued(std::shared_ptr<void> owner);
    void startWriting();
    void abort();
    void teardown(const std::string &why);
    [[nodiscard]] std::string readFailure(const boost::system::error_code &error) const;

    const RelayLimits &m_limits;
    RelayMetrics &m_metrics;
    std::string m_peer;
    Stream m_ws;
    const Handlers m_handlers;
    std::weak_ptr<void> m_owner;
    std::deque<Outgoing> m_queue;
    std::size_t m_queuedBytes = 0;
    std::optional<boost::beast::websocket::close_reason> m_closeReason;
    bool m_open = false;
    bool m_writing = false;
    bool m_closing = false;
    bool m_ended = false;
};

} // namespace zantrel::relayserver

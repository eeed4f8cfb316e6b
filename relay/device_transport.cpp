/*
 * Carries one WebSocket connection over TLS with two coroutines on the socket's executor. run()
 * handshakes, reads frames until something fails and then tears down; writeQueued() is started
 * when there is something to send and drains m_queue one frame at a time. They share the queue and
 * the state flags without a lock, which is sound just while everything runs on one strand. Both
 * hold the owner, so the object outlives their waits.
 */
#include "device_transport.h"

#include "core/relay/protocol.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <utility>

namespace zantrel::relayserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Completions give the error as a value beside the result instead of throwing, so each await has
// to check it.
constexpr auto awaitResult = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t maxRequestHeaderBytes = 8 * 1024;
constexpr std::size_t idleBufferBytes = 4 * 1024;

bool isWebSocketPath(std::string_view target)
{
    // Without a '?' find() gives npos and the whole target is compared; with "/path?x=1" just
    // "/path" is.
    return target.substr(0, target.find('?')) == relay::protocol::webSocketPath;
}

std::string describe(const asio::ip::tcp::socket &socket)
{
    boost::system::error_code error;
    // The peer may have gone already; the overload with an error code keeps the constructor from
    // throwing then.
    const auto endpoint = socket.remote_endpoint(error);
    return error ? std::string("unknown peer") : endpoint.address().to_string() + ':' + std::to_string(endpoint.port());
}

} // namespace

// Members are initialized in the order they are declared: m_peer comes before m_ws, so the socket
// is described before it is moved away. Declaring them the other way round would describe an empty
// socket.
DeviceTransport::DeviceTransport(asio::ip::tcp::socket socket, asio::ssl::context &tls, const RelayLimits &limits,
                                 RelayMetrics &metrics, Handlers handlers)
    : m_limits(limits)
    , m_metrics(metrics)
    , m_peer(describe(socket))
    , m_ws(std::move(socket), tls)
    , m_handlers(std::move(handlers))
{
}

void DeviceTransport::start(std::shared_ptr<void> owner)
{
    // Kept as a weak pointer: a strong one would keep the owner, and this object with it, alive
    // for good.
    m_owner = owner;
    asio::co_spawn(m_ws.get_executor(), run(std::move(owner)), asio::detached);
}

asio::awaitable<void> DeviceTransport::run([[maybe_unused]] std::shared_ptr<void> owner)
{
    // Failures come back from serve() as a reason, so teardown has this one place to run, after
    // reading has stopped.
    const std::string why = co_await serve();
    teardown(why);
}

asio::awaitable<std::string> DeviceTransport::serve()
{
    if (auto refused = co_await upgrade()) {
        co_return std::move(*refused);
    }
    beast::flat_buffer buffer;
    for (;;) {
        auto [readError, size] = co_await m_ws.async_read(buffer, awaitResult);
        if (readError) {
            co_return readFailure(readError);
        }
        const auto data = buffer.cdata();
        // The view points into buffer and is valid just during the call, because the next line
        // discards the bytes. A handler that needs the text later must copy it.
        m_handlers.frame(std::string_view(static_cast<const char *>(data.data()), data.size()));
        buffer.consume(buffer.size());
        // An idle connection keeps no large buffer because of one large frame.
        if (buffer.capacity() > idleBufferBytes) {
            buffer.shrink_to_fit();
        }
    }
}

// TLS, then one HTTP request that must be a WebSocket upgrade on the relay's path. None when
// the connection is open for frames; otherwise why it ended.
asio::awaitable<std::optional<std::string>> DeviceTransport::upgrade()
{
    auto [tlsError, handshakeBytes] = co_await m_ws.next_layer().async_handshake(awaitResult);
    if (tlsError) {
        co_return "TLS handshake failed: " + tlsError.message();
    }
    beast::flat_buffer requestBuffer;
    http::request_parser<http::empty_body> parser;
    // Bounds what a client can make the relay buffer before it has shown that it speaks WebSocket.
    parser.header_limit(maxRequestHeaderBytes);
    auto [httpError, requestBytes] = co_await http::async_read(m_ws.next_layer(), requestBuffer, parser, awaitResult);
    if (httpError) {
        co_return "no usable HTTP request: " + httpError.message();
    }
    const auto &request = parser.get();
    // The path is checked before the upgrade, so a wrong path gets 404 even from a proper
    // WebSocket client, and 426 is left for the right path without an upgrade.
    if (!isWebSocketPath(request.target())) {
        ++m_metrics.refusedConnections;
        co_await refuse(request.version(), http::status::not_found);
        co_return "refused: path not found";
    }
    if (!websocket::is_upgrade(request)) {
        ++m_metrics.refusedConnections;
        co_await refuse(request.version(), http::status::upgrade_required);
        co_return "refused: not a WebSocket upgrade";
    }
    // Beast sends a ping once half the idle timeout passes in silence. With a ping interval of 30
    // s the timeout is 60 s: a ping goes out after 30 s, and the read fails if nothing arrives in
    // the next 30.
    m_ws.set_option(websocket::stream_base::timeout{m_limits.handshakeTimeout, 2 * m_limits.pingInterval, true});
    m_ws.read_message_max(m_limits.maxMessageBytes);
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type &response) { response.set(http::field::server, "zantrel-relay"); }));
    auto [acceptError] = co_await m_ws.async_accept(request, awaitResult);
    if (acceptError) {
        co_return "WebSocket upgrade failed: " + acceptError.message();
    }
    // From here on startWriting() may use the stream and close() sends a close frame instead of
    // aborting.
    m_open = true;
    m_ws.text(true);
    co_return std::nullopt;
}

asio::awaitable<void> DeviceTransport::refuse(unsigned version, http::status status)
{
    http::response<http::string_body> response{status, version};
    response.set(http::field::server, "zantrel-relay");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(false);
    response.body() = std::string(http::obsolete_reason(status)) + '\n';
    response.prepare_payload();
    // Both results are ignored: the connection ends whether or not the client got the answer.
    co_await http::async_write(m_ws.next_layer(), response, awaitResult);
    co_await m_ws.next_layer().async_shutdown(awaitResult);
}

std::string DeviceTransport::readFailure(const boost::system::error_code &error) const
{
    if (error == websocket::error::closed) {
        return "closed by the device (code " + std::to_string(m_ws.reason().code) + ')';
    }
    if (error == websocket::error::message_too_big) {
        return "closed: a frame over " + std::to_string(m_limits.maxMessageBytes) + " bytes";
    }
    if (error == beast::error::timeout) {
        return "closed: stopped answering pings";
    }
    return "ended: " + error.message();
}

// onWritten is called at once with false when the frame is refused; otherwise writeQueued() or
// teardown() calls it later. It can therefore run before send() returns.
void DeviceTransport::send(std::string frame, WrittenHandler onWritten)
{
    if (isEnding()) {
        if (onWritten) {
            onWritten(false);
        }
        return;
    }
    // m_queuedBytes covers waiting frames, not the one being written. With a limit of 1000 and 900
    // waiting, 100 more bytes fit exactly, while 200 would make 1100 and drop the connection.
    if (m_queuedBytes + frame.size() > m_limits.maxQueuedBytes) {
        if (onWritten) {
            onWritten(false);
        }
        m_handlers.log("dropped: it does not read what it is sent");
        abort();
        return;
    }
    m_queuedBytes += frame.size();
    m_queue.push_back({std::move(frame), std::move(onWritten)});
    startWriting();
}

void DeviceTransport::close(websocket::close_reason reason)
{
    if (isEnding()) {
        return;
    }
    // Set before anything else, so later sends are refused and a second close() does nothing,
    // while frames already queued can still go out.
    m_closing = true;
    if (!m_open) {
        abort();
        return;
    }
    m_handlers.log("closing: " + std::string(reason.reason.data(), reason.reason.size()));
    m_closeReason = std::move(reason);
    startWriting();
}

void DeviceTransport::startWriting()
{
    // A WebSocket stream allows one write at a time. While m_writing is set, the running coroutine
    // picks up whatever is added to the queue.
    if (m_writing || !m_open) {
        return;
    }
    if (auto owner = m_owner.lock()) {
        m_writing = true;
        asio::co_spawn(m_ws.get_executor(), writeQueued(std::move(owner)), asio::detached);
    }
}

asio::awaitable<void> DeviceTransport::writeQueued([[maybe_unused]] std::shared_ptr<void> owner)
{
    while (!m_queue.empty() && !m_ended) {
        // The frame is moved out because its bytes must stay put until the write completes, and
        // the queue can change or be emptied during the wait.
        Outgoing item = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= item.frame.size();
        auto [error, written] = co_await m_ws.async_write(asio::buffer(item.frame), awaitResult);
        if (item.onWritten) {
            // The handler may call send() again; m_writing is still set, so the frame is just
            // queued and the loop goes on to it.
            item.onWritten(!error);
        }
        if (error) {
            abort();
            break;
        }
    }
    // Placed after the loop so that the close frame follows what was queued. The exchange empties
    // m_closeReason, so it is sent once.
    if (m_closeReason && !m_ended) {
        const websocket::close_reason reason = *std::exchange(m_closeReason, std::nullopt);
        co_await m_ws.async_close(reason, awaitResult);
    }
    m_writing = false;
}

void DeviceTransport::abort()
{
    m_ws.next_layer().abort();
}

void DeviceTransport::teardown(const std::string &why)
{
    // Set first, so a callback below that calls send() gets false at once instead of adding to the
    // queue.
    m_ended = true;
    m_handlers.ending();
    // The queue is emptied before any callback runs, so the loop walks a list nothing else can
    // change.
    auto unsent = std::exchange(m_queue, {});
    m_queuedBytes = 0;
    for (auto &item : unsent) {
        if (item.onWritten) {
            item.onWritten(false);
        }
    }
    abort();
    m_handlers.log(why);
}

} // namespace zantrel::relayserver

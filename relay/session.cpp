#include "session.h"

#include "core/relay/error_messages.h"
#include "core/relay/handshake_messages.h"
#include "core/relay/protocol.h"
#include "core/relay/traffic_messages.h"
#include "relay_log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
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

constexpr auto awaitResult = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t maxRequestHeaderBytes = 8 * 1024;
constexpr std::size_t idleBufferBytes = 4 * 1024;

bool isWebSocketPath(std::string_view target)
{
    return target.substr(0, target.find('?')) == relay::protocol::webSocketPath;
}

std::string describe(const asio::ip::tcp::socket &socket)
{
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? std::string("unknown peer") : endpoint.address().to_string() + ':' + std::to_string(endpoint.port());
}

std::string errorFrame(const std::optional<std::string> &id, const RelayError &error)
{
    return relay::encodeError(id, error.code, error.message);
}

} // namespace

Session::Session(asio::ip::tcp::socket socket, const asio::ip::address &address, asio::ssl::context &tls, RelayContext &relay)
    : m_relay(relay)
    , m_number(++relay.connectionCount)
    , m_address(address)
    , m_peer(describe(socket))
    , m_ws(std::move(socket), tls)
    , m_handshakeTimer(m_ws.get_executor())
    , m_bucket(relay.config.limits.messagesPerSecond, relay.config.limits.messageBurst, Clock::now())
{
    ++m_relay.openConnections;
}

Session::~Session()
{
    m_relay.admission.leave(m_address, m_authenticated);
    --m_relay.openConnections;
}

void Session::start()
{
    log("connected from " + m_peer);
    asio::co_spawn(m_ws.get_executor(), run(shared_from_this()), asio::detached);
}

void Session::deliver(std::string frame, WrittenHandler onWritten)
{
    asio::post(m_ws.get_executor(), [self = shared_from_this(), frame = std::move(frame), onWritten = std::move(onWritten)]() mutable {
        self->enqueue(std::move(frame), std::move(onWritten));
    });
}

void Session::close(websocket::close_reason reason)
{
    asio::post(m_ws.get_executor(), [self = shared_from_this(), reason = std::move(reason)] { self->requestClose(reason); });
}

asio::awaitable<void> Session::run([[maybe_unused]] std::shared_ptr<Session> self)
{
    const std::string why = co_await serve();
    teardown(why);
}

asio::awaitable<std::string> Session::serve()
{
    const auto &limits = m_relay.config.limits;
    // One deadline covers TLS, the upgrade and the relay handshake, so a peer cannot hold a
    // connection by stalling at any of them.
    asio::co_spawn(m_ws.get_executor(), watchHandshake(shared_from_this(), Clock::now() + limits.handshakeTimeout), asio::detached);

    auto [tlsError, handshakeBytes] = co_await m_ws.next_layer().async_handshake(awaitResult);
    if (tlsError) {
        co_return "TLS handshake failed: " + tlsError.message();
    }

    beast::flat_buffer requestBuffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(maxRequestHeaderBytes);
    auto [httpError, requestBytes] = co_await http::async_read(m_ws.next_layer(), requestBuffer, parser, awaitResult);
    if (httpError) {
        co_return "no usable HTTP request: " + httpError.message();
    }
    const auto &request = parser.get();
    if (!isWebSocketPath(request.target())) {
        ++m_relay.metrics.refusedConnections;
        co_await refuse(request.version(), http::status::not_found);
        co_return "refused: path not found";
    }
    if (!websocket::is_upgrade(request)) {
        ++m_relay.metrics.refusedConnections;
        co_await refuse(request.version(), http::status::upgrade_required);
        co_return "refused: not a WebSocket upgrade";
    }

    m_ws.set_option(websocket::stream_base::timeout{limits.handshakeTimeout, 2 * limits.pingInterval, true});
    m_ws.read_message_max(limits.maxMessageBytes);
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type &response) { response.set(http::field::server, "zantrel-relay"); }));
    auto [acceptError] = co_await m_ws.async_accept(request, awaitResult);
    if (acceptError) {
        co_return "WebSocket upgrade failed: " + acceptError.message();
    }
    m_open = true;
    m_ws.text(true);

    beast::flat_buffer buffer;
    for (;;) {
        auto [readError, size] = co_await m_ws.async_read(buffer, awaitResult);
        if (readError) {
            co_return readFailure(readError);
        }
        const auto data = buffer.cdata();
        handleFrame(std::string_view(static_cast<const char *>(data.data()), data.size()));
        buffer.consume(buffer.size());
        // An idle connection keeps no large buffer because of one large frame.
        if (buffer.capacity() > idleBufferBytes) {
            buffer.shrink_to_fit();
        }
    }
}

asio::awaitable<void> Session::refuse(unsigned version, http::status status)
{
    http::response<http::string_body> response{status, version};
    response.set(http::field::server, "zantrel-relay");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(false);
    response.body() = std::string(http::obsolete_reason(status)) + '\n';
    response.prepare_payload();
    co_await http::async_write(m_ws.next_layer(), response, awaitResult);
    co_await m_ws.next_layer().async_shutdown(awaitResult);
}

asio::awaitable<void> Session::watchHandshake([[maybe_unused]] std::shared_ptr<Session> self, Clock::time_point deadline)
{
    m_handshakeTimer.expires_at(deadline);
    auto [error] = co_await m_handshakeTimer.async_wait(awaitResult);
    if (!error && !m_uid) {
        log("no handshake in time");
        requestClose({websocket::close_code::policy_error, "handshake timeout"});
    }
}

std::string Session::readFailure(const boost::system::error_code &error) const
{
    if (error == websocket::error::closed) {
        return "closed by the device (code " + std::to_string(m_ws.reason().code) + ')';
    }
    if (error == websocket::error::message_too_big) {
        return "closed: a frame over " + std::to_string(m_relay.config.limits.maxMessageBytes) + " bytes";
    }
    if (error == beast::error::timeout) {
        return "closed: stopped answering pings";
    }
    return "ended: " + error.message();
}

void Session::handleFrame(std::string_view utf8)
{
    if (m_closing) {
        return;
    }
    try {
        dispatchFrame(utf8);
    } catch (...) {
        refuseFrame(std::current_exception());
    }
}

void Session::dispatchFrame(std::string_view utf8)
{
    if (m_registering) {
        throw RejectedFrame{std::nullopt, errors::handshakeRequired()};
    }
    if (!m_uid) {
        const auto frame = readFrame(utf8);
        handleHandshake(readType(frame), frame);
    } else if (m_bucket.tryTake(Clock::now())) {
        handleAfterHandshake(readFrame(utf8));
    } else {
        // Spent before any parsing, so frames past the limit cost next to nothing.
        throw RejectedFrame{peekId(utf8), errors::rateLimited()};
    }
}

void Session::refuseFrame(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const RejectedFrame &rejected) {
        m_relay.metrics.countError(rejected.error.code);
        enqueue(errorFrame(rejected.id, rejected.error), {});
    } catch (const std::exception &e) {
        log(std::string("failed: ") + e.what());
        m_relay.metrics.countError(errors::serverError().code);
        enqueue(errorFrame(std::nullopt, errors::serverError()), {});
    }
    if (!m_uid) {
        // A device that cannot start a session on this connection starts over on a new one.
        requestClose({websocket::close_code::policy_error, "handshake refused"});
    }
}

void Session::handleHandshake(const std::string &type, const relay::Json &frame)
{
    if (type == relay::protocol::registerType) {
        if (auto refused = m_relay.registrations.admit(m_address, Clock::now())) {
            log("registration refused: " + refused->code);
            throw RejectedFrame{std::nullopt, std::move(*refused)};
        }
        m_registering = true;
        m_relay.store.registerDevice(m_relay.config.limits.maxDevices, m_ws.get_executor(),
                                     [self = shared_from_this()](std::exception_ptr failure, std::optional<DeviceIdentity> identity) {
                                         self->finishRegistration(std::move(failure), std::move(identity));
                                     });
    } else if (type == relay::protocol::authenticateType) {
        const auto uid = m_relay.store.findUidByToken(readAuthToken(frame));
        if (!uid) {
            log("unknown token refused");
            throw RejectedFrame{std::nullopt, errors::invalidToken()};
        }
        becomeDevice(*uid);
        m_relay.store.touch(*uid);
        enqueue(relay::encodeReady(*uid), {});
        log("authenticated " + *uid);
    } else {
        throw RejectedFrame{std::nullopt, errors::handshakeRequired()};
    }
}

void Session::finishRegistration(std::exception_ptr failure, std::optional<DeviceIdentity> identity)
{
    m_registering = false;
    if (m_closing || m_ended) {
        return;
    }
    if (!failure && !identity) {
        log("registration refused: the registry is full");
        failure = std::make_exception_ptr(RejectedFrame{std::nullopt, errors::deviceLimitReached()});
    }
    if (failure) {
        refuseFrame(std::move(failure));
        return;
    }
    ++m_relay.metrics.registrations;
    // Reachable before the device hears its identity, so whoever it tells can send at once.
    becomeDevice(identity->uid);
    enqueue(relay::encodeIdentity(identity->uid, identity->authToken), {});
    log("registered " + identity->uid);
}

void Session::becomeDevice(const std::string &uid)
{
    m_uid = uid;
    m_authenticated = true;
    m_relay.admission.authenticated(m_address);
    m_handshakeTimer.cancel();
    if (const auto previous = m_relay.live.attach(uid, shared_from_this())) {
        previous->close({websocket::close_code::policy_error, "replaced by a newer connection"});
    }
}

void Session::handleAfterHandshake(const relay::Json &frame)
{
    const std::string type = readType(frame);
    if (type != relay::protocol::sendType) {
        const bool handshake = type == relay::protocol::registerType || type == relay::protocol::authenticateType;
        throw RejectedFrame{std::nullopt, handshake ? errors::alreadyAuthenticated() : errors::unknownType(type)};
    }
    route(readSend(frame));
}

void Session::route(SendRequest request)
{
    std::string forwarded = relay::encodeMessage(request.id, *m_uid, request.payload);
    if (forwarded.size() > m_relay.config.limits.maxMessageBytes) {
        throw RejectedFrame{request.id, errors::messageTooLarge(m_relay.config.limits.maxMessageBytes)};
    }
    const auto receiver = m_relay.live.find(request.to);
    if (!receiver) {
        const bool known = m_relay.store.contains(request.to);
        throw RejectedFrame{request.id, known ? errors::receiverOffline() : errors::unknownReceiver()};
    }
    // To the sender device's connection at the time of the answer: when it reconnected
    // meanwhile, the connection this came in on is gone, and a lost acknowledgement makes
    // the user send the code again.
    auto acknowledge = [&relay = m_relay, sender = *m_uid, id = std::move(request.id)](bool written) {
        relay.metrics.countDelivery(written);
        if (const auto session = relay.live.find(sender)) {
            session->deliver(written ? relay::encodeDelivered(id) : errorFrame(id, errors::receiverOffline()), {});
        }
    };
    receiver->deliver(std::move(forwarded), std::move(acknowledge));
}

void Session::enqueue(std::string frame, WrittenHandler onWritten)
{
    if (m_closing || m_ended) {
        if (onWritten) {
            onWritten(false);
        }
        return;
    }
    if (m_queuedBytes + frame.size() > m_relay.config.limits.maxQueuedBytes) {
        if (onWritten) {
            onWritten(false);
        }
        log("dropped: it does not read what it is sent");
        abort();
        return;
    }
    m_queuedBytes += frame.size();
    m_queue.push_back({std::move(frame), std::move(onWritten)});
    startWriting();
}

void Session::requestClose(websocket::close_reason reason)
{
    if (m_closing || m_ended) {
        return;
    }
    m_closing = true;
    if (!m_open) {
        abort();
        return;
    }
    log("closing: " + std::string(reason.reason.data(), reason.reason.size()));
    m_closeReason = std::move(reason);
    startWriting();
}

void Session::startWriting()
{
    if (!m_writing && m_open) {
        m_writing = true;
        asio::co_spawn(m_ws.get_executor(), writeQueued(shared_from_this()), asio::detached);
    }
}

asio::awaitable<void> Session::writeQueued([[maybe_unused]] std::shared_ptr<Session> self)
{
    while (!m_queue.empty() && !m_ended) {
        Outgoing item = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= item.frame.size();
        auto [error, written] = co_await m_ws.async_write(asio::buffer(item.frame), awaitResult);
        if (item.onWritten) {
            item.onWritten(!error);
        }
        if (error) {
            abort();
            break;
        }
    }
    if (m_closeReason && !m_ended) {
        const websocket::close_reason reason = *std::exchange(m_closeReason, std::nullopt);
        co_await m_ws.async_close(reason, awaitResult);
    }
    m_writing = false;
}

void Session::abort()
{
    m_ws.next_layer().abort();
}

void Session::teardown(const std::string &why)
{
    m_ended = true;
    m_handshakeTimer.cancel();
    if (m_uid) {
        m_relay.live.detach(*m_uid, this);
    }
    auto unsent = std::exchange(m_queue, {});
    m_queuedBytes = 0;
    for (auto &item : unsent) {
        if (item.onWritten) {
            item.onWritten(false);
        }
    }
    abort();
    log(why);
}

void Session::log(std::string_view text) const
{
    std::string line = "#" + std::to_string(m_number);
    if (m_uid) {
        line += ' ' + *m_uid;
    }
    line += ": ";
    line += text;
    logLine(line);
}

} // namespace zantrel::relayserver

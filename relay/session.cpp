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

#include <utility>

namespace zantrel::relayserver {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
namespace protocol = relay::protocol;

namespace {

std::string errorFrame(const std::optional<std::string> &id, const RelayError &error)
{
    return relay::encodeError(id, error.code, error.message);
}

} // namespace

Session::Session(asio::ip::tcp::socket socket, const asio::ip::address &address, asio::ssl::context &tls, RelayContext &relay)
    : m_relay(relay)
    , m_number(++relay.connectionCount)
    , m_address(address)
    , m_transport(std::move(socket), tls, relay.config.limits, relay.metrics,
                  {.frame = [this](std::string_view utf8) { handleFrame(utf8); },
                   .ending = [this] { ending(); },
                   .log = [this](std::string_view line) { log(line); }})
    , m_handshakeTimer(m_transport.executor())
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
    log("connected from " + m_transport.peer());
    // One deadline covers TLS, the upgrade and the relay handshake, so a peer cannot hold a
    // connection by stalling at any of them.
    asio::co_spawn(m_transport.executor(), watchHandshake(shared_from_this(), Clock::now() + m_relay.config.limits.handshakeTimeout),
                   asio::detached);
    m_transport.start(shared_from_this());
}

void Session::deliver(std::string frame, WrittenHandler onWritten)
{
    asio::post(m_transport.executor(), [self = shared_from_this(), frame = std::move(frame), onWritten = std::move(onWritten)]() mutable {
        self->m_transport.send(std::move(frame), std::move(onWritten));
    });
}

void Session::close(websocket::close_reason reason)
{
    asio::post(m_transport.executor(), [self = shared_from_this(), reason = std::move(reason)] { self->m_transport.close(reason); });
}

asio::awaitable<void> Session::watchHandshake([[maybe_unused]] std::shared_ptr<Session> self, Clock::time_point deadline)
{
    m_handshakeTimer.expires_at(deadline);
    auto [error] = co_await m_handshakeTimer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!error && !m_uid) {
        log("no handshake in time");
        m_transport.close({websocket::close_code::policy_error, "handshake timeout"});
    }
}

void Session::handleFrame(std::string_view utf8)
{
    if (m_transport.isEnding()) {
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
        m_transport.send(errorFrame(rejected.id, rejected.error), {});
    } catch (const std::exception &e) {
        log(std::string("failed: ") + e.what());
        m_relay.metrics.countError(errors::serverError().code);
        m_transport.send(errorFrame(std::nullopt, errors::serverError()), {});
    }
    if (!m_uid) {
        // A device that cannot start a session on this connection starts over on a new one.
        m_transport.close({websocket::close_code::policy_error, "handshake refused"});
    }
}

void Session::handleHandshake(const std::string &type, const relay::Json &frame)
{
    if (type == protocol::registerType) {
        if (auto refused = m_relay.registrations.admit(m_address, Clock::now())) {
            log("registration refused: " + refused->code);
            throw RejectedFrame{std::nullopt, std::move(*refused)};
        }
        m_registering = true;
        m_relay.store.registerDevice(m_relay.config.limits.maxDevices, m_transport.executor(),
                                     [self = shared_from_this()](std::exception_ptr failure, std::optional<DeviceIdentity> identity) {
                                         self->finishRegistration(std::move(failure), std::move(identity));
                                     });
    } else if (type == protocol::authenticateType) {
        const auto uid = m_relay.store.findUidByToken(readAuthToken(frame));
        if (!uid) {
            log("unknown token refused");
            throw RejectedFrame{std::nullopt, errors::invalidToken()};
        }
        becomeDevice(*uid);
        m_relay.store.touch(*uid);
        m_transport.send(relay::encodeReady(*uid), {});
        log("authenticated " + *uid);
    } else {
        throw RejectedFrame{std::nullopt, errors::handshakeRequired()};
    }
}

void Session::finishRegistration(std::exception_ptr failure, std::optional<DeviceIdentity> identity)
{
    m_registering = false;
    if (m_transport.isEnding()) {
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
    m_transport.send(relay::encodeIdentity(identity->uid, identity->authToken), {});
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
    if (type != protocol::sendType) {
        const bool handshake = type == protocol::registerType || type == protocol::authenticateType;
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

// The connection is gone: the device is no longer reachable through it.
void Session::ending()
{
    m_handshakeTimer.cancel();
    if (m_uid) {
        m_relay.live.detach(*m_uid, this);
    }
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

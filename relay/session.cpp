#include "session.h"

#include "core/wire/error_messages.h"
#include "core/wire/handshake_messages.h"
#include "core/wire/protocol.h"
#include "operator/relay_log.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace zantrel::relayserver {

namespace asio = boost::asio;
namespace protocol = wire::protocol;

namespace {

std::string errorFrame(const std::optional<std::string> &id, const RelayError &error)
{
    return wire::encodeError(id, error.code, error.message);
}

} // namespace

Session::Session(asio::ip::tcp::socket socket, std::size_t shard, const asio::ip::address &address, ConnectionAdmission::Place place,
                 asio::ssl::context &tls, RelayContext &relay)
    : m_relay(relay)
    , m_shard(shard)
    , m_number(++relay.connectionCount)
    , m_address(address)
    , m_place(place)
    , m_transport(std::move(socket), tls, relay.config.limits, relay.metrics, *this)
    , m_bucket(relay.config.limits.messagesPerSecond, relay.config.limits.messageBurst, Clock::now())
{
    ++m_relay.openConnections;
}

Session::~Session()
{
    if (m_uid) {
        m_relay.router.leave(*m_uid, this);
    }
    m_relay.admission.release(m_place);
    --m_relay.openConnections;
}

void Session::start()
{
    // Its place may have gone to a newer connection while this one waited to start.
    if (!m_relay.admission.hold(m_place, std::shared_ptr<Handshaking>(shared_from_this(), this))) {
        log("not started: a newer connection from " + m_transport.peer() + " took its place in the handshake pool");
        return;
    }
    log("connected from " + m_transport.peer());
    m_transport.start(shared_from_this(), Clock::now() + m_relay.config.limits.handshakeTimeout);
}

void Session::close(std::uint16_t code, std::string reason)
{
    asio::post(m_transport.executor(), [self = shared_from_this(), code, reason = std::move(reason)] { self->m_transport.close(code, reason); });
}

void Session::handleFrame(std::string_view utf8)
{
    if (m_transport.isEnding()) {
        return;
    }
    if (m_waiting) {
        defer(utf8);
    } else {
        handleNow(utf8, std::nullopt);
    }
}

void Session::handleNow(std::string_view utf8, std::optional<bool> withinRate)
{
    try {
        dispatchFrame(utf8, withinRate);
    } catch (...) {
        refuseFrame(std::current_exception());
    }
}

// The rate limit is spent as the frame comes, so waiting changes nothing of what it may do.
// A device may defer as much as may wait to go out to it; a peer still in its handshake,
// which has nothing to send before its answer, only as much as one frame still arriving.
void Session::defer(std::string_view utf8)
{
    const RelayLimits &limits = m_relay.config.limits;
    if (!m_deferred) {
        m_deferred = std::make_unique<DeferredFrames>();
    }
    if (m_deferred->bytes + utf8.size() > (m_uid ? limits.maxQueuedBytes : limits.maxMessageBytes)) {
        m_transport.close(websocket::closeCode::policyViolation, "sent too much while the registry was asked");
        return;
    }
    std::optional<bool> withinRate;
    if (m_uid) {
        withinRate = m_bucket.tryTake(Clock::now());
    }
    m_deferred->bytes += utf8.size();
    m_deferred->frames.push_back(DeferredFrame{std::string(utf8), withinRate});
}

// The registry answered: what came meanwhile is handled in order, until a frame asks it again.
void Session::resume()
{
    m_waiting = false;
    if (!m_deferred) {
        return;
    }
    while (!m_waiting && m_deferred->next < m_deferred->frames.size() && !m_transport.isEnding()) {
        const DeferredFrame frame = std::move(m_deferred->frames[m_deferred->next++]);
        m_deferred->bytes -= frame.text.size();
        handleNow(frame.text, frame.withinRate);
    }
    if (m_deferred->next == m_deferred->frames.size()) {
        // Given back, not kept for the next wait: a burst must not cost the connection for good.
        m_deferred.reset();
    }
}

void Session::dispatchFrame(std::string_view utf8, std::optional<bool> withinRate)
{
    if (!m_uid) {
        const auto frame = readFrame(utf8);
        handleHandshake(readType(frame), frame);
    } else if (!(withinRate ? *withinRate : m_bucket.tryTake(Clock::now()))) {
        // Spent before any parsing, and refused without an exception: a frame past the limit
        // costs a look at its first bytes for the id.
        refuse(RejectedFrame{peekId(utf8), errors::rateLimited()});
    } else if (const auto plain = scanPlainSend(utf8)) {
        route(plain->quotedId, plain->receiver(), plain->payload);
    } else {
        handleAfterHandshake(readFrame(utf8));
    }
}

void Session::refuseFrame(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const RejectedFrame &rejected) {
        refuse(rejected);
    } catch (const std::exception &e) {
        log(std::string("failed: ") + e.what());
        refuse(RejectedFrame{std::nullopt, errors::serverError()});
    }
}

void Session::refuse(const RejectedFrame &rejected)
{
    m_relay.metrics.countError(rejected.error.code);
    send(errorFrame(rejected.id, rejected.error));
    if (!m_uid) {
        // A device that cannot start a session on this connection starts over on a new one.
        m_transport.close(websocket::closeCode::policyViolation, "handshake refused");
    }
}

// The registry's fault, not the device's: the connection stays, and the device may ask again.
void Session::answerStoreFailure(const std::optional<std::string> &id, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception &e) {
        log(std::string("server_error: ") + e.what());
    } catch (...) {
        log("server_error: the registry failed");
    }
    ++m_relay.metrics.registryErrors;
    RelayError error = errors::serverError();
    m_relay.metrics.countError(error.code);
    send(errorFrame(id, error));
}

void Session::send(const std::string &frame)
{
    m_transport.sendText({frame});
}

void Session::handleHandshake(const std::string &type, const wire::Json &frame)
{
    if (type == protocol::registerType) {
        if (const auto refusal = m_relay.registrations.admit(m_address, Clock::now())) {
            RelayError refused = *refusal == RegistrationLimits::Refusal::tooManyFromAddress ? errors::registrationsFromAddressLimited()
                                                                                              : errors::registrationsLimited();
            log("registration refused: " + refused.code);
            throw RejectedFrame{std::nullopt, std::move(refused)};
        }
        m_waiting = true;
        m_relay.store.registerDevice(m_relay.config.limits.maxDevices, m_transport.executor(),
                                     [self = shared_from_this()](std::exception_ptr failure, std::optional<DeviceIdentity> identity) {
                                         self->finishRegistration(std::move(failure), std::move(identity));
                                     });
    } else if (type == protocol::authenticateType) {
        const std::string token = readAuthToken(frame);
        m_waiting = true;
        m_relay.store.findUidByToken(token, m_transport.executor(),
                                     [self = shared_from_this()](std::exception_ptr failure, std::optional<std::string> uid) {
                                         self->finishAuthentication(std::move(failure), std::move(uid));
                                     });
    } else {
        throw RejectedFrame{std::nullopt, errors::handshakeRequired()};
    }
}

void Session::finishRegistration(std::exception_ptr failure, std::optional<DeviceIdentity> identity)
{
    if (m_transport.isEnding()) {
        return;
    }
    if (failure) {
        answerStoreFailure(std::nullopt, std::move(failure));
    } else if (!identity) {
        log("registration refused: the registry is full");
        refuse(RejectedFrame{std::nullopt, errors::deviceLimitReached()});
    } else {
        ++m_relay.metrics.registrations;
        becomeDevice(identity->uid);
        greet(wire::encodeIdentity(identity->uid, identity->authToken), "registered " + identity->uid);
        return;
    }
    resume();
}

void Session::finishAuthentication(std::exception_ptr failure, std::optional<std::string> uid)
{
    if (m_transport.isEnding()) {
        return;
    }
    if (failure) {
        answerStoreFailure(std::nullopt, std::move(failure));
    } else if (!uid) {
        log("unknown token refused");
        refuse(RejectedFrame{std::nullopt, errors::invalidToken()});
    } else {
        becomeDevice(*uid);
        m_relay.store.touch(*uid);
        greet(wire::encodeReady(*uid), "authenticated " + *uid);
        return;
    }
    resume();
}

// Reachable before the device hears it is in, from every node, so whoever it tells can send at
// once; what it sends meanwhile waits.
void Session::greet(std::string frame, std::string event)
{
    m_waiting = true;
    m_relay.router.afterArrival(m_shard, [self = shared_from_this(), frame = std::move(frame), event = std::move(event)] {
        if (self->m_transport.isEnding()) {
            return;
        }
        self->send(frame);
        self->log(event);
        self->resume();
    });
}

void Session::becomeDevice(const std::string &uid)
{
    m_uid = uid;
    m_relay.admission.release(m_place);
    m_transport.handshakeDone();
    if (const auto previous = m_relay.router.arrive(m_shard, uid, shared_from_this())) {
        previous->close(websocket::closeCode::policyViolation, "replaced by a newer connection");
    }
}

// The connection is gone: the device is no longer reachable through it, and what it had not
// yet written is lost.
void Session::ending()
{
    if (m_uid) {
        m_relay.router.leave(*m_uid, this);
    }
    answerReceipts(0, false);
}

void Session::evict()
{
    ++m_relay.metrics.evictedHandshakes;
    asio::post(m_transport.executor(), [self = shared_from_this()] {
        if (!self->m_uid) {
            self->m_transport.close(websocket::closeCode::policyViolation, "a newer connection took its place in the handshake pool");
        }
    });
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

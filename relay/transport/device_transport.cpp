#include "transport/device_transport.h"

#include "transport/shard_buffers.h"
#include "transport/websocket_upgrade.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace zantrel::relayserver {

namespace asio = boost::asio;

namespace {

// What one read asks of the socket; an idle connection keeps no buffer at all.
constexpr std::size_t readChunkBytes = 16 * 1024;
// What one turn of the shard reads from one connection before the others get theirs.
constexpr std::size_t batchBytes = 64 * 1024;

std::string describe(const asio::ip::tcp::socket &socket)
{
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? std::string("unknown peer") : endpoint.address().to_string() + ':' + std::to_string(endpoint.port());
}

asio::ip::tcp::socket withoutDelay(asio::ip::tcp::socket socket)
{
    // Each turn's frames leave in one write already; Nagle would only hold them back.
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    return socket;
}

} // namespace

DeviceTransport::DeviceTransport(asio::ip::tcp::socket socket, asio::ssl::context &tls, const RelayLimits &limits,
                                 RelayMetrics &metrics, Owner &owner)
    : m_limits(limits)
    , m_metrics(metrics)
    , m_peer(describe(socket))
    , m_tls(withoutDelay(std::move(socket)), tls)
    , m_owner(owner)
    , m_clock(ShardClock::of(m_tls.get_executor()))
    , m_reader(limits.maxMessageBytes)
{
}

void DeviceTransport::start(std::shared_ptr<void> keepAlive, std::chrono::steady_clock::time_point handshakeDeadline)
{
    m_keepAlive = keepAlive;
    m_handshakeDeadline = handshakeDeadline;
    armTimer(handshakeDeadline);
    asio::co_spawn(m_tls.get_executor(), run(std::move(keepAlive)), asio::detached);
}

void DeviceTransport::handshakeDone()
{
    m_handshakeDone = true;
}

asio::awaitable<void> DeviceTransport::run([[maybe_unused]] std::shared_ptr<void> keepAlive)
{
    auto outcome = co_await acceptWebSocket(m_tls, m_metrics);
    if (auto *refused = std::get_if<std::string>(&outcome)) {
        finish(*refused);
        co_return;
    }
    if (m_closeSent || m_ended) {
        finish("closed before the upgrade");
        co_return;
    }
    auto &upgrade = std::get<WebSocketUpgrade>(outcome);
    output().insert(0, upgrade.answer); // ahead of anything queued meanwhile
    m_in.assign(upgrade.early.begin(), upgrade.early.end());
    m_inSize = m_in.size();
    m_open = true;
    armNextTick();
    scheduleFlush(); // the upgrade's answer, and whatever the owner queued meanwhile
    // Frames that came with the request.
    keepUnhandled(m_in, handleInput(m_in.data(), m_inSize), m_inSize);
    readMore();
}

void DeviceTransport::readMore()
{
    if (m_ended || m_peerClosed) {
        return;
    }
    if (m_inSize == 0) {
        // Waits with a small first read only: the rest comes at once, into the shard's buffer.
        m_tls.async_read_some(asio::buffer(m_first), [this, keep = keepAlive()](const boost::system::error_code &error, std::size_t size) {
            onRead(error, size, true);
        });
        return;
    }
    if (m_in.size() < m_inSize + readChunkBytes) {
        m_in.resize(m_inSize + readChunkBytes);
    }
    m_tls.async_read_some(asio::buffer(m_in.data() + m_inSize, m_in.size() - m_inSize),
                          [this, keep = keepAlive()](const boost::system::error_code &error, std::size_t size) { onRead(error, size, false); });
}

void DeviceTransport::onRead(const boost::system::error_code &error, std::size_t size, bool intoFirst)
{
    if (m_ended) {
        return;
    }
    if (error) {
        finish("ended: " + error.message());
        return;
    }
    // A frame still arriving keeps its own buffer, so a large one is never copied over again.
    std::vector<char> &buffer = intoFirst ? shardBuffers::input() : m_in;
    std::size_t filled = m_inSize + size;
    if (intoFirst) {
        buffer.resize(std::max(buffer.size(), readChunkBytes));
        std::copy_n(m_first.begin(), size, buffer.begin());
        filled = size;
    }
    // Records OpenSSL already holds are taken now, without asking the socket again, up to a
    // batch: a peer whose records keep OpenSSL holding more has the rest read in its next
    // turn, after the shard's other connections, and its frames' limits checked batch by batch.
    for (std::size_t batch = size; batch < batchBytes;) {
        if (buffer.size() < filled + readChunkBytes / 4) {
            buffer.resize(filled + readChunkBytes);
        }
        const std::size_t more = m_tls.readBuffered(buffer.data() + filled, std::min(buffer.size() - filled, batchBytes - batch));
        if (more == 0) {
            break;
        }
        filled += more;
        batch += more;
    }
    m_heard = true;
    keepUnhandled(buffer, handleInput(buffer.data(), filled), filled);
    readMore(); // completes in a later turn, even with more at hand
}

std::size_t DeviceTransport::handleInput(char *data, std::size_t size)
{
    std::size_t at = 0;
    while (!m_ended && !m_peerClosed) {
        std::size_t consumed = 0;
        const auto event = m_reader.next(data + at, size - at, consumed);
        at += consumed;
        if (!event) {
            break;
        }
        handleEvent(*event);
    }
    return at;
}

// What is left is the start of a frame still arriving, unless nothing more is read; with
// nothing held over, the connection keeps no buffer.
void DeviceTransport::keepUnhandled(const std::vector<char> &buffer, std::size_t handled, std::size_t filled)
{
    if (m_peerClosed || m_ended) {
        handled = filled;
    }
    if (&buffer == &m_in) {
        if (handled > 0) {
            std::copy(m_in.begin() + static_cast<std::ptrdiff_t>(handled), m_in.begin() + static_cast<std::ptrdiff_t>(filled), m_in.begin());
        }
    } else {
        m_in.assign(buffer.begin() + static_cast<std::ptrdiff_t>(handled), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
    }
    m_inSize = filled - handled;
    if (m_inSize == 0) {
        std::vector<char>().swap(m_in);
    }
    m_reader.releaseHeld();
}

void DeviceTransport::handleEvent(const websocket::Event &event)
{
    using Kind = websocket::Event::Kind;
    switch (event.kind) {
    case Kind::message:
        if (!m_closeSent) {
            m_owner.frame(event.payload);
        }
        return;
    case Kind::ping:
        if (!m_closeSent && roomFor(2 + event.payload.size())) {
            websocket::appendHeader(output(), websocket::Opcode::pong, event.payload.size());
            output().append(event.payload);
            scheduleFlush();
        }
        return;
    case Kind::pong:
        return;
    case Kind::close:
        m_peerClosed = true;
        m_endReason = "closed by the device (code " + std::to_string(event.code != 0 ? event.code : 1005) + ')';
        sendClose(event.code != 0 ? event.code : websocket::closeCode::normal, {});
        return;
    case Kind::failure:
        fail(event);
        return;
    }
}

void DeviceTransport::fail(const websocket::Event &event)
{
    m_peerClosed = true; // nothing more is read from it
    m_endReason = event.code == websocket::closeCode::tooBig
        ? "closed: a frame over " + std::to_string(m_limits.maxMessageBytes) + " bytes"
        : "closed: " + std::string(event.why);
    sendClose(event.code, event.why);
}

void DeviceTransport::close(std::uint16_t code, std::string_view reason)
{
    if (isEnding()) {
        return;
    }
    if (!m_open) {
        finish("closed before the upgrade: " + std::string(reason));
        return;
    }
    m_owner.log("closing: " + std::string(reason));
    sendClose(code, reason);
    // The device gets this long to answer the close before the connection is dropped.
    armTimer(std::chrono::steady_clock::now() + m_limits.handshakeTimeout);
}

// The relay's close frame goes out once; after it only the device's answer is awaited.
void DeviceTransport::sendClose(std::uint16_t code, std::string_view reason)
{
    if (!std::exchange(m_closeSent, true)) {
        websocket::appendClose(output(), code, reason);
    }
    scheduleFlush();
}

DeviceTransport::~DeviceTransport()
{
    m_clock.cancel(*this);
}

void DeviceTransport::armTimer(std::chrono::steady_clock::time_point at)
{
    m_clock.schedule(*this, at);
}

void DeviceTransport::due()
{
    // The owner may be on its way out; then nothing is due any more.
    if (const auto keep = keepAlive()) {
        tick();
    }
}

// The handshake's deadline until it is done, and once the WebSocket is open, once a ping
// interval: a device heard from meanwhile is fine; a silent one is pinged, and dropped when
// it stays silent for another interval. After the relay's close, the time for the answer is
// up.
void DeviceTransport::tick()
{
    if (m_ended) {
        return;
    }
    if (m_closeSent) {
        finish(m_peerClosed ? m_endReason : "ended: no answer to the close");
        return;
    }
    if (!m_handshakeDone && std::chrono::steady_clock::now() >= m_handshakeDeadline) {
        m_owner.log("no handshake in time");
        close(websocket::closeCode::policyViolation, "handshake timeout");
        return;
    }
    if (std::exchange(m_heard, false)) {
        m_pinged = false;
    } else if (!m_pinged) {
        m_pinged = true;
        websocket::appendHeader(output(), websocket::Opcode::ping, 0);
        scheduleFlush();
    } else {
        finish("closed: stopped answering pings");
        return;
    }
    armNextTick();
}

void DeviceTransport::armNextTick()
{
    const auto nextPing = std::chrono::steady_clock::now() + m_limits.pingInterval;
    armTimer(m_handshakeDone ? nextPing : std::min(nextPing, m_handshakeDeadline));
}

void DeviceTransport::finish(const std::string &why)
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_closeSent = true;
    m_clock.cancel(*this);
    m_tls.abort();
    if (m_writing) {
        m_endingDeferred = true;
    } else {
        m_owner.ending();
    }
    shardBuffers::giveBackOutput(std::exchange(m_out, {}));
    m_owner.log(why);
}

} // namespace zantrel::relayserver

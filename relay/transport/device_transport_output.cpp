#include "transport/device_transport.h"

#include "transport/shard_buffers.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

// The way out: frames queued during a turn go out together, one TLS record a write call.
namespace zantrel::relayserver {

namespace asio = boost::asio;

std::string &DeviceTransport::output()
{
    if (m_out.empty()) {
        m_out = shardBuffers::takeOutput();
    }
    return m_out;
}

std::optional<std::uint64_t> DeviceTransport::sendText(std::initializer_list<std::string_view> parts)
{
    if (isEnding()) {
        return std::nullopt;
    }
    std::size_t size = 0;
    for (const auto part : parts) {
        size += part.size();
    }
    if (!roomFor(size)) {
        return std::nullopt;
    }
    std::string &out = output();
    websocket::appendHeader(out, websocket::Opcode::text, size);
    for (const auto part : parts) {
        out.append(part);
    }
    scheduleFlush();
    return m_writtenUpTo + queuedBytes();
}

// Whatever the device makes the relay send, its answers and its pongs, waits within the cap,
// reading goes on while a write waits, so a device that sends without reading is dropped here.
bool DeviceTransport::roomFor(std::size_t bytes)
{
    if (queuedBytes() + bytes > m_limits.maxQueuedBytes) {
        finish("dropped: it does not read what it is sent");
        return false;
    }
    return true;
}

void DeviceTransport::scheduleFlush()
{
    if (m_flushPosted || m_writing || !m_open || m_ended) {
        return;
    }
    m_flushPosted = true;
    asio::post(m_tls.get_executor(), [this, keep = keepAlive()] {
        m_flushPosted = false;
        flush();
    });
}

void DeviceTransport::flush()
{
    if (m_writing || m_ended) {
        return;
    }
    if (m_out.empty()) {
        if (m_closeSent && m_peerClosed) {
            // Both close frames are out: the TLS session ends, then the connection.
            m_writing = true;
            m_tls.async_shutdown([this, keep = keepAlive()](const boost::system::error_code &, std::size_t) {
                if (stopWriting()) {
                    return;
                }
                armTimer(std::chrono::steady_clock::now() + m_limits.handshakeTimeout);
                drainThenFinish();
            });
        }
        return;
    }
    m_writing = true;
    std::swap(m_out, m_sending);
    m_sendingAt = 0;
    writeSome();
}

// Waits for the device's end of the TLS session before letting go: a socket closed with its
// answer still unread would be reset under the device.
void DeviceTransport::drainThenFinish()
{
    if (m_ended) {
        return;
    }
    m_in.resize(std::max<std::size_t>(m_in.size(), 256));
    m_tls.async_read_some(asio::buffer(m_in.data(), m_in.size()), [this, keep = keepAlive()](const boost::system::error_code &error, std::size_t) {
        if (error) {
            finish(m_endReason);
        } else {
            drainThenFinish();
        }
    });
}

// Writes while the socket takes it, so what reached the socket is counted before anything
// else can end the connection; only a full socket waits. One record a call: a call that has
// to wait reports nothing of what it wrote, so it must not have written a whole record.
void DeviceTransport::writeSome()
{
    while (m_sendingAt < m_sending.size()) {
        const std::size_t size = std::min(m_sending.size() - m_sendingAt, TlsStream::maxRecordBytes);
        const auto [bytes, error] = m_tls.writeNow(m_sending.data() + m_sendingAt, size);
        if (error) {
            onWritten(error, 0);
            return;
        }
        if (bytes == 0) {
            m_tls.async_write_in_place(m_sending.data() + m_sendingAt, size,
                                       [this, keep = keepAlive()](const boost::system::error_code &failure, std::size_t size) {
                                           onWritten(failure, size);
                                       });
            return;
        }
        if (!countWritten(bytes)) {
            stopWriting();
            return;
        }
    }
    onWritten({}, 0);
}

// Bytes on the socket are on their way even when the connection has ended meanwhile.
bool DeviceTransport::countWritten(std::size_t bytes)
{
    m_sendingAt += bytes;
    m_writtenUpTo += bytes;
    m_owner.written(m_writtenUpTo);
    return !m_ended;
}

void DeviceTransport::onWritten(const boost::system::error_code &error, std::size_t size)
{
    if (size > 0 && !error && !countWritten(size)) {
        stopWriting();
        return;
    }
    if (stopWriting()) {
        return;
    }
    if (error) {
        finish(m_peerClosed ? m_endReason : "ended: " + error.message());
        return;
    }
    if (m_sendingAt < m_sending.size()) {
        m_writing = true;
        writeSome();
        return;
    }
    shardBuffers::giveBackOutput(std::exchange(m_sending, {}));
    m_sendingAt = 0;
    flush();
}

// The write in progress is over; true when the connection ended meanwhile, whose owner
// hears of it only now, after every byte that reached the socket was counted.
bool DeviceTransport::stopWriting()
{
    m_writing = false;
    if (!m_ended) {
        return false;
    }
    if (std::exchange(m_endingDeferred, false)) {
        m_owner.ending();
    }
    return true;
}

} // namespace zantrel::relayserver

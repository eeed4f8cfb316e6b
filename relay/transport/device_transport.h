#pragma once

#include "operator/metrics.h"
#include "transport/shard_clock.h"
#include "operator/relay_config.h"
#include "transport/tls_stream.h"
#include "transport/websocket_frames.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel::relayserver {

// One device's secure WebSocket: the TLS handshake, the upgrade on the relay's path, then
// the frames both ways, and closing and teardown. What the frames mean is its owner's
// business.
//
// Everything a turn of the executor queues goes out together: one buffer, one TLS write.
// What the socket holds is read a batch a turn, and every whole frame in it handled; reading
// goes on while a write waits, up to the cap on what waits to go out. Touched only on its
// executor's one thread.
class DeviceTransport : private ShardClock::Client
{
public:
    // What the frames mean: the connection's owner, called on the executor's thread.
    class Owner
    {
    public:
        // Each message's text as read; valid until it returns.
        virtual void frame(std::string_view utf8) = 0;
        // The stream has reached the socket up to this position (see sendText).
        virtual void written(std::uint64_t position) = 0;
        // The connection is gone; called once.
        virtual void ending() = 0;
        virtual void log(std::string_view line) const = 0;

    protected:
        ~Owner() = default;
    };

    DeviceTransport(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context &tls, const RelayLimits &limits,
                    RelayMetrics &metrics, Owner &owner);
    ~DeviceTransport();
    DeviceTransport(const DeviceTransport &) = delete;
    DeviceTransport &operator=(const DeviceTransport &) = delete;

    // Runs the connection until it ends; `keepAlive` holds whatever this lives in alive
    // meanwhile. Unless handshakeDone() comes by the deadline, the connection is closed:
    // one deadline for TLS, the upgrade and the owner's own handshake, so a peer cannot hold
    // a connection by stalling at any of them.
    void start(std::shared_ptr<void> keepAlive, std::chrono::steady_clock::time_point handshakeDeadline);
    // From now on a silent device is pinged, and dropped when it stays silent.
    void handshakeDone();
    // Queues a text frame of these parts, to go out at the end of this turn with whatever
    // else is queued by then. Its position: once written() reports it, the frame is on the
    // socket. None when the connection is ending, or when the device lets more than the
    // limit pile up, which drops it (then ending() may come before this returns).
    std::optional<std::uint64_t> sendText(std::initializer_list<std::string_view> parts);
    // Writes what is queued, then the close frame; before the upgrade, drops the connection.
    void close(std::uint16_t code, std::string_view reason);

    [[nodiscard]] bool isEnding() const noexcept { return m_closeSent || m_ended; }
    // What the connection keeps of its input between reads: a frame still arriving, the
    // frames of a message so far.
    [[nodiscard]] std::size_t heldInputBytes() const noexcept { return m_in.capacity() + m_reader.heldBytes(); }
    [[nodiscard]] const std::string &peer() const noexcept { return m_peer; }
    [[nodiscard]] boost::asio::any_io_executor executor() { return m_tls.get_executor(); }

private:
    boost::asio::awaitable<void> run(std::shared_ptr<void> owner);

    void readMore();
    void onRead(const boost::system::error_code &error, std::size_t size, bool intoFirst);
    std::size_t handleInput(char *data, std::size_t size);
    void keepUnhandled(const std::vector<char> &buffer, std::size_t handled, std::size_t filled);
    void handleEvent(const websocket::Event &event);
    void fail(const websocket::Event &event);
    void sendClose(std::uint16_t code, std::string_view reason);
    std::string &output();
    bool roomFor(std::size_t bytes);
    void scheduleFlush();
    void flush();
    void drainThenFinish();
    void writeSome();
    bool countWritten(std::size_t bytes);
    void onWritten(const boost::system::error_code &error, std::size_t size);
    bool stopWriting();
    void due() override;
    void tick();
    void armTimer(std::chrono::steady_clock::time_point at);
    void armNextTick();
    void finish(const std::string &why);
    [[nodiscard]] std::shared_ptr<void> keepAlive() const { return m_keepAlive.lock(); }
    [[nodiscard]] std::size_t queuedBytes() const noexcept { return m_out.size() + m_sending.size() - m_sendingAt; }

    const RelayLimits &m_limits;
    RelayMetrics &m_metrics;
    std::string m_peer;
    TlsStream m_tls;
    Owner &m_owner;
    std::weak_ptr<void> m_keepAlive;
    ShardClock &m_clock;
    websocket::FrameReader m_reader;

    // An idle connection's pending read; and what was read but not yet handled: the start of
    // a frame still arriving.
    std::array<char, 32> m_first{};
    std::vector<char> m_in;
    std::size_t m_inSize = 0;
    // Queued this turn, and being written; positions count every byte of the stream.
    std::string m_out;
    std::string m_sending;
    std::size_t m_sendingAt = 0;
    std::uint64_t m_writtenUpTo = 0;

    std::chrono::steady_clock::time_point m_handshakeDeadline;
    std::string m_endReason;
    bool m_open = false;
    bool m_flushPosted = false;
    bool m_writing = false;
    bool m_closeSent = false;
    bool m_peerClosed = false;
    bool m_handshakeDone = false;
    bool m_heard = false;
    bool m_pinged = false;
    bool m_ended = false;
    bool m_endingDeferred = false;
};

} // namespace zantrel::relayserver

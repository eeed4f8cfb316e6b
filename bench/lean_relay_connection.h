#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zantrel::bench {

// A device's connection to the relay that costs its client as little as it can: OpenSSL on a
// non-blocking socket, frames queued and written together, everything the socket holds read
// at once. No Asio, no Beast, no Qt: the throughput benchmark's client must spend less per
// message than the relay it measures. Set-up blocks; after it, nothing does.
class LeanRelayConnection
{
public:
    // Connects to 127.0.0.1, checks the relay's certificate against `tls`'s trust, upgrades
    // and registers; throws on any failure.
    LeanRelayConnection(SSL_CTX *tls, std::uint16_t port);
    ~LeanRelayConnection();
    LeanRelayConnection(const LeanRelayConnection &) = delete;
    LeanRelayConnection &operator=(const LeanRelayConnection &) = delete;

    [[nodiscard]] int fd() const noexcept { return m_fd; }
    [[nodiscard]] const std::string &uid() const noexcept { return m_uid; }

    // Queues a text frame for the next flush.
    void queueText(std::string_view text);
    // Writes what is queued until the socket is full; false when the connection failed.
    bool flush();
    [[nodiscard]] bool hasUnwritten() const noexcept { return m_outAt < m_out.size(); }
    // Reads what the socket holds and hands on each whole text frame; false when the
    // connection ended.
    bool readFrames(const std::function<void(std::string_view)> &onText);

private:
    void blockingWrite(std::string_view bytes);
    std::string blockingReadUntil(std::string_view end);
    std::string blockingReadFrame();
    // The next whole frame in m_in from m_inAt, if there is one.
    bool nextFrame(std::uint8_t &opcode, std::string_view &payload);

    int m_fd = -1;
    SSL *m_ssl = nullptr;
    std::string m_uid;
    std::string m_out;
    std::size_t m_outAt = 0;
    std::string m_in;
    std::size_t m_inAt = 0;
};

} // namespace zantrel::bench

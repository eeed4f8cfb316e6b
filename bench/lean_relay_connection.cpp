/*
 * Runs one device's WebSocket session over OpenSSL in two phases. The constructor connects, checks
 * the certificate, upgrades and registers with blocking calls, then turns the socket non-blocking
 * for good. From then on the owner drives it: queueText gathers frames in m_out, flush writes
 * them, and readFrames fills m_in, cuts frames out with nextFrame and hands on the text. Answers
 * to pings land in the same m_out, so a flush has to follow readFrames for them to leave.
 */
#include "lean_relay_connection.h"

#include "core/wire/json.h"
#include "core/wire/websocket_frame_header.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace zantrel::bench {

namespace {

constexpr char loopback[] = "127.0.0.1";
// A TLS record carries at most 16 KiB of plaintext, so one read has room for a whole record.
constexpr std::size_t readChunk = 64 * 1024;

// Reports the oldest entry of this thread's OpenSSL error queue and removes it there.
[[noreturn]] void fail(const std::string &what)
{
    std::array<char, 256> detail{};
    ERR_error_string_n(ERR_get_error(), detail.data(), detail.size());
    throw std::runtime_error(what + ": " + detail.data());
}

// Client frames are masked; a zero mask leaves the bytes as they are and still makes the
// relay unmask them, which is what it pays for any device.
void appendMaskedHeader(std::string &out, std::uint8_t opcode, std::size_t size)
{
    // 0x80 is the FIN bit: each message goes out as a single, unfragmented frame.
    out.append(wire::WebSocketFrameHeader(0x80U | opcode, size, true).bytes());
    out.append(4, '\0');
}

} // namespace

LeanRelayConnection::LeanRelayConnection(SSL_CTX *tls, std::uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, loopback, &address.sin_addr);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to the relay");
    }
    const int on = 1;
    // Without this, Nagle's algorithm could hold a small frame back until earlier data is
    // acknowledged.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_ssl = SSL_new(tls);
    SSL_set_fd(m_ssl, m_fd);
    // The certificate names an IP address, which host name checks do not match.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), loopback);
    // Has to be set before SSL_connect, as does the address above: the handshake itself then fails
    // on an untrusted chain or another address.
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
    if (SSL_connect(m_ssl) != 1) {
        fail("TLS handshake with the relay failed");
    }
    blockingWrite("GET /api/v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    if (!blockingReadUntil("\r\n\r\n").starts_with("HTTP/1.1 101")) {
        throw std::runtime_error("the relay did not upgrade the connection");
    }
    queueText(R"({"type":"relay.register"})");
    // The exchange leaves m_out empty with m_outAt still 0, as the first flush expects.
    blockingWrite(std::exchange(m_out, {}));
    const auto identity = wire::Json::parse(blockingReadFrame());
    // An answer without a uid, such as an error, gives an empty string and is reported with its
    // whole text below.
    m_uid = identity.value("uid", "");
    if (m_uid.empty()) {
        throw std::runtime_error("the relay did not register the device: " + identity.dump());
    }
    // Comes last because the blocking helpers take a read or write that would have to wait for a
    // failure.
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

LeanRelayConnection::~LeanRelayConnection()
{
    if (m_ssl) {
        // SSL_set_fd does not hand over the descriptor, so it is closed separately, after the SSL
        // object that uses it.
        SSL_free(m_ssl);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void LeanRelayConnection::queueText(std::string_view text)
{
    appendMaskedHeader(m_out, 0x1, text.size());
    m_out.append(text);
}

bool LeanRelayConnection::flush()
{
    while (m_outAt < m_out.size()) {
        std::size_t written = 0;
        const int result = SSL_write_ex(m_ssl, m_out.data() + m_outAt, m_out.size() - m_outAt, &written);
        if (result <= 0) {
            // A full socket is no failure: the rest stays in m_out from m_outAt on, and
            // hasUnwritten tells the caller to flush again.
            return SSL_get_error(m_ssl, result) == SSL_ERROR_WANT_WRITE;
        }
        m_outAt += written;
    }
    m_out.clear();
    m_outAt = 0;
    return true;
}

bool LeanRelayConnection::readFrames(const std::function<void(std::string_view)> &onText)
{
    for (;;) {
        // One thread reads every connection: one buffer serves them all, and nothing is
        // cleared for each read.
        static std::array<char, readChunk> chunk;
        std::size_t read = 0;
        const int result = SSL_read_ex(m_ssl, chunk.data(), chunk.size(), &read);
        // A failed read sets the count to 0, so this adds nothing then.
        m_in.append(chunk.data(), read);
        if (result <= 0) {
            if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ) {
                return false;
            }
            break;
        }
        // Stops once OpenSSL itself holds nothing more, sparing a read that may only say "wait".
        // Bytes still in the socket are left for the next call, so the caller's polling must
        // report a socket that is still readable.
        if (SSL_has_pending(m_ssl) == 0) {
            break;
        }
    }
    std::uint8_t opcode = 0;
    std::string_view payload;
    while (nextFrame(opcode, payload)) {
        if (opcode == 0x1) {
            // The view points into m_in and is valid only during the callback; a receiver that
            // keeps the text must copy it.
            onText(payload);
        } else if (opcode == 0x9) {
            appendMaskedHeader(m_out, 0xA, payload.size());
            m_out.append(payload);
        } else if (opcode == 0x8) {
            return false;
        }
    }
    // Erasing once after the loop moves an incomplete last frame to the front a single time, not
    // once per frame.
    m_in.erase(0, m_inAt);
    m_inAt = 0;
    return true;
}

// Consumes a frame only when all of it is there; otherwise m_inAt stays and the next call parses
// the same header again. The bytes 0x81 0x05 and five more give opcode 1, length 5, and move
// m_inAt by 7.
bool LeanRelayConnection::nextFrame(std::uint8_t &opcode, std::string_view &payload)
{
    const std::string_view rest = std::string_view(m_in).substr(m_inAt);
    if (rest.size() < 2) {
        return false;
    }
    opcode = static_cast<std::uint8_t>(rest[0]) & 0x0FU;
    std::uint64_t length = static_cast<std::uint8_t>(rest[1]) & 0x7FU;
    std::size_t header = 2;
    if (length >= 126) {
        const std::size_t extra = length == 126 ? 2 : 8;
        if (rest.size() < header + extra) {
            return false;
        }
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) {
            // The length is big-endian: after a 126, the bytes 0x01 0x2C give 1, then 256 + 44 =
            // 300.
            length = (length << 8) | static_cast<std::uint8_t>(rest[header + i]);
        }
        header += extra;
    }
    // Subtracting is sound since header bytes are known to be there; header + length could wrap
    // around with a 64-bit length.
    if (rest.size() - header < length) {
        return false;
    }
    payload = rest.substr(header, length);
    m_inAt += header + length;
    return true;
}

void LeanRelayConnection::blockingWrite(std::string_view bytes)
{
    std::size_t written = 0;
    if (SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &written) <= 0 || written != bytes.size()) {
        fail("writing to the relay failed");
    }
}

std::string LeanRelayConnection::blockingReadUntil(std::string_view end)
{
    std::string text;
    while (text.find(end) == std::string::npos) {
        char c = 0;
        std::size_t read = 0;
        // One byte at a time, so that nothing beyond the end marker is taken from the frames that
        // follow.
        if (SSL_read_ex(m_ssl, &c, 1, &read) <= 0) {
            fail("reading the relay's answer failed");
        }
        text.push_back(c);
    }
    return text;
}

std::string LeanRelayConnection::blockingReadFrame()
{
    std::uint8_t opcode = 0;
    std::string_view payload;
    while (!nextFrame(opcode, payload)) {
        std::array<char, 4096> chunk{};
        std::size_t read = 0;
        if (SSL_read_ex(m_ssl, chunk.data(), chunk.size(), &read) <= 0) {
            fail("reading the relay's frame failed");
        }
        m_in.append(chunk.data(), read);
    }
    // Copied before the erase, which would invalidate the view. Bytes after this frame stay in
    // m_in for the next reader.
    std::string frame(payload);
    m_in.erase(0, m_inAt);
    m_inAt = 0;
    return frame;
}

} // namespace zantrel::bench

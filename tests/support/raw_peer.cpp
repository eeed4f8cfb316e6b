/*
 * Speaks to the relay over a bare socket, so a test controls each byte sent and when bytes are
 * read. The usual order is waitReady(), upgrade(), authenticate(), then sendText(). Whatever
 * arrives is appended to one buffer that is never cleared, and the waits search it for text while
 * the event loop runs. Pausing leaves data in the socket, whose small read buffer then holds back
 * the sender.
 */
#include "raw_peer.h"

#include "core/wire/json.h"
#include "core/wire/websocket_frame_header.h"
#include "relay_process.h"

#include <QSslConfiguration>
#include <QTest>

namespace zantrel::test {

namespace {

constexpr qint64 pausedBufferBytes = 16 * 1024;

// The key can be fixed because upgrade() looks only for the 101 status and does not check the
// accept value.
const QByteArray upgradeRequest = QByteArrayLiteral("GET /api/v1/ws HTTP/1.1\r\n"
                                                    "Host: 127.0.0.1\r\n"
                                                    "Upgrade: websocket\r\n"
                                                    "Connection: Upgrade\r\n"
                                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                    "Sec-WebSocket-Version: 13\r\n\r\n");

} // namespace

RawPeer::RawPeer(const RelayProcess &relay, bool encrypted, const QHostAddress &from)
    : m_encrypted(encrypted)
{
    if (!from.isNull()) {
        // Must come before connecting, as it sets the source address the relay sees.
        m_socket.bind(from);
    }
    // Unlimited by default, Qt's buffer would go on draining the network during a pause.
    m_socket.setReadBufferSize(pausedBufferBytes);
    QObject::connect(&m_socket, &QIODevice::readyRead, [this] {
        if (!m_paused) {
            m_received += m_socket.readAll();
        }
    });
    if (encrypted) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Lets the relay's certificate pass the normal TLS verification.
        tls.addCaCertificates({relay.certificate()});
        m_socket.setSslConfiguration(tls);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), relay.port());
    } else {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), relay.port());
    }
}

bool RawPeer::waitReady()
{
    // With TLS the TCP connection comes first, so only isEncrypted() shows that the handshake is
    // done.
    return QTest::qWaitFor(
        [&] { return m_encrypted ? m_socket.isEncrypted() : m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
}

bool RawPeer::waitSettled()
{
    return QTest::qWaitFor(
        [&] {
            // True for a refused connection as well; false only when neither outcome came within 5
            // s.
            const auto state = m_socket.state();
            return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
        },
        5000);
}

bool RawPeer::upgrade()
{
    m_socket.write(upgradeRequest);
    return waitReceived("101 Switching Protocols");
}

void RawPeer::sendText(const QByteArray &utf8)
{
    // 0x81 is a final frame with the text opcode, and true sets the mask bit, so four mask bytes
    // must follow. "hello" goes out as 81 85 00 00 00 00 and its five bytes.
    const wire::WebSocketFrameHeader header(0x81, static_cast<std::uint64_t>(utf8.size()), true);
    QByteArray frame(header.bytes().data(), static_cast<qsizetype>(header.bytes().size()));
    // A zero mask leaves the payload as it is.
    frame += QByteArray(4, '\0');
    frame += utf8;
    m_socket.write(frame);
}

bool RawPeer::authenticate(const QString &authToken)
{
    sendText(QByteArray::fromStdString(wire::Json{{"type", "relay.authenticate"}, {"auth_token", authToken.toStdString()}}.dump()));
    return waitReceived("relay.ready");
}

bool RawPeer::waitReceived(const QByteArray &text, qsizetype times, int timeoutMs)
{
    // Counts over all that has arrived since the connection began: to wait for a second
    // relay.ready, pass 2, since 1 is met at once.
    return QTest::qWaitFor([&] { return m_received.count(text) >= times; }, timeoutMs);
}

bool RawPeer::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void RawPeer::pauseReading()
{
    m_paused = true;
}

void RawPeer::resumeReading()
{
    m_paused = false;
    // Read here directly, because data already buffered during the pause need not raise readyRead
    // again.
    m_received += m_socket.readAll();
}

} // namespace zantrel::test

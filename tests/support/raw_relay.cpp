/*
 * Plays a misbehaving relay on a loopback port: it closes at once, resets on the first request,
 * stays silent, or completes the WebSocket upgrade and sends a huge frame. Each accepted socket
 * goes to serve(), which wires its signals according to the behaviour. In the huge-frame case the
 * request is gathered, upgrade() answers it, and the client's first data afterwards brings the
 * optional answer and then streamHugeFrame(). From there the socket's own bytesWritten signal
 * drives the sending.
 */
#include "raw_relay.h"

#include "core/wire/websocket_frame_header.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <sys/socket.h>

#include <memory>

namespace zantrel::test {

namespace {

// Keeps the peer's own memory flat: it writes more only while less than this waits.
constexpr qint64 sendWindow = 1024 * 1024;
constexpr qint64 chunk = 256 * 1024;

// Builds the header alone; the payload is up to the caller. 0x80 marks a final frame, so opcode
// 0x1 gives 0x81, and a server's frames go unmasked.
QByteArray serverFrame(quint8 opcode, qint64 length)
{
    const wire::WebSocketFrameHeader header(0x80 | opcode, static_cast<std::uint64_t>(length), false);
    return {header.bytes().data(), static_cast<qsizetype>(header.bytes().size())};
}

} // namespace

RawRelay::RawRelay(Behaviour behaviour, QByteArray answer)
    : m_behaviour(behaviour)
    , m_answer(std::move(answer))
{
    // Port 0 lets the system pick a free port, which url() reads back.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("raw peer cannot listen: %s", qPrintable(m_server.errorString()));
    }
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            ++m_connections;
            serve(socket);
        }
    });
}

QUrl RawRelay::url() const
{
    return QUrl(QStringLiteral("ws://localhost:%1/api/v1/ws").arg(m_server.serverPort()));
}

void RawRelay::serve(QTcpSocket *socket)
{
    switch (m_behaviour) {
    case Behaviour::closeAtOnce:
        socket->disconnectFromHost();
        return;
    case Behaviour::resetOnRequest:
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // Linger on with zero seconds makes the close send a TCP reset instead of an orderly
            // end. It must be set before abort() closes the descriptor.
            const linger reset{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            socket->abort();
        });
        return;
    case Behaviour::silent:
        // The data is read and dropped, so the client sees an open connection that never answers.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        return;
    case Behaviour::hugeFrameAsAnswer:
        break;
    }
    // Shared pointers, because the handler outlives this call; each connection has its own set.
    auto request = std::make_shared<QByteArray>();
    auto upgraded = std::make_shared<bool>(false);
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request, upgraded, answered] {
        if (*upgraded) {
            // The client's first frame: answered once, then the endless frame follows.
            socket->readAll();
            // exchange() returns the old value: false for the first data, true for all later data,
            // which is only discarded.
            if (!std::exchange(*answered, true)) {
                if (!m_answer.isEmpty()) {
                    socket->write(serverFrame(0x1, m_answer.size()) + m_answer);
                }
                streamHugeFrame(socket);
            }
            return;
        }
        // The request may come in pieces, so it is gathered until the blank line that ends its
        // headers.
        request->append(socket->readAll());
        if (request->contains("\r\n\r\n")) {
            *upgraded = true;
            upgrade(socket, *request);
        }
    });
}

void RawRelay::upgrade(QTcpSocket *socket, const QByteArray &request)
{
    static const QRegularExpression keyLine(QStringLiteral("Sec-WebSocket-Key:\\s*(\\S+)"), QRegularExpression::CaseInsensitiveOption);
    const QByteArray key = keyLine.match(QString::fromLatin1(request)).captured(1).toLatin1();
    // The WebSocket standard's proof that the server read the key; a client refuses the upgrade
    // when it does not match.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept
                  + "\r\n\r\n");
}

void RawRelay::streamHugeFrame(QTcpSocket *socket)
{
    // The header announces the full length up front, so the client can judge the size before the
    // payload arrives.
    socket->write(serverFrame(0x2, hugeFrameLength));
    auto left = std::make_shared<qint64>(hugeFrameLength);
    const QByteArray zeros(chunk, '\0');
    const auto fill = [this, socket, left, zeros] {
        // Tops up the queue while under 1 MiB waits. A chunk added just below that limit brings it
        // to less than 1.25 MiB, however long the frame is. A lost connection ends the loop.
        while (*left > 0 && socket->bytesToWrite() < sendWindow && socket->state() == QAbstractSocket::ConnectedState) {
            const qint64 size = std::min(*left, chunk);
            socket->write(zeros.constData(), size);
            *left -= size;
            // Counts bytes handed to the socket, which may still be waiting there.
            m_hugePayloadSent += size;
        }
    };
    // Each write to the network makes room, and fill then adds more until nothing is left.
    connect(socket, &QTcpSocket::bytesWritten, this, fill);
    fill();
}

} // namespace zantrel::test

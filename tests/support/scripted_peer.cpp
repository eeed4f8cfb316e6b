/*
 * Accepts WebSocket connections on loopback and hands their frames to the test. Each accepted
 * socket is numbered by its place in m_sockets, and each frame is recorded under that number
 * before onFrame may answer it. Text and binary frames take the same path, so a script need not
 * tell them apart.
 */
#include "scripted_peer.h"

#include <QSslSocket>

namespace zantrel::test {

ScriptedPeer::ScriptedPeer(const QSslConfiguration &tls)
    : m_server(QStringLiteral("peer"), tls.isNull() ? QWebSocketServer::NonSecureMode : QWebSocketServer::SecureMode)
{
    if (!tls.isNull()) {
        m_server.setSslConfiguration(tls);
    }
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("scripted peer cannot listen: %s", qPrintable(m_server.errorString()));
    }
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            // Sockets are not removed when they close, so numbers stay valid: after one reconnect,
            // framesOf(0) still gives the old connection's frames and framesOf(1) the new one's.
            const int connection = static_cast<int>(m_sockets.size());
            m_sockets.append(socket);
            const auto record = [this, connection, socket](const QString &frame) {
                // Recorded first, so a handler that looks at received() finds the current frame in
                // it.
                m_received.append({connection, frame});
                if (onFrame) {
                    onFrame(connection, *socket, frame);
                }
            };
            connect(socket, &QWebSocket::textMessageReceived, this, record);
            connect(socket, &QWebSocket::binaryMessageReceived, this,
                    [record](const QByteArray &bytes) { record(QString::fromUtf8(bytes)); });
        }
    });
}

ScriptedPeer::~ScriptedPeer()
{
    // abort() drops the connection without a closing handshake, so no client can hold up the
    // teardown.
    for (QWebSocket *socket : std::as_const(m_sockets)) {
        socket->abort();
    }
}

QUrl ScriptedPeer::url() const
{
    const bool secure = m_server.secureMode() == QWebSocketServer::SecureMode;
    return QUrl(QStringLiteral("%1://localhost:%2/api/v1/ws").arg(secure ? "wss" : "ws").arg(m_server.serverPort()));
}

QStringList ScriptedPeer::framesOf(int connection) const
{
    QStringList frames;
    for (const auto &received : m_received) {
        if (received.connection == connection) {
            frames << received.frame;
        }
    }
    return frames;
}

void ScriptedPeer::stopListening()
{
    m_server.close();
}

} // namespace zantrel::test

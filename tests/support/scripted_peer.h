#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

namespace zantrel::test {

// A relay stand-in on loopback. Every frame a client sends is recorded with the number of the
// connection it came on (0 for the first); a test scripts the answers through onFrame.
class ScriptedPeer : public QObject
{
    Q_OBJECT

public:
    // Plain ws:// unless TLS settings are given.
    explicit ScriptedPeer(const QSslConfiguration &tls = {});
    ~ScriptedPeer() override;

    [[nodiscard]] QUrl url() const;

    // Called for every received frame; answer, stay silent, close or abort as the case needs.
    std::function<void(int connection, QWebSocket &socket, const QString &frame)> onFrame;

    struct Received {
        int connection;
        QString frame;
    };
    [[nodiscard]] const QList<Received> &received() const noexcept { return m_received; }
    [[nodiscard]] QStringList framesOf(int connection) const;
    [[nodiscard]] int connectionCount() const noexcept { return static_cast<int>(m_sockets.size()); }
    [[nodiscard]] QWebSocket &socket(int connection) const { return *m_sockets.at(connection); }

    // Stops listening, so new connections are refused.
    void stopListening();

private:
    QWebSocketServer m_server;
    QList<QWebSocket *> m_sockets;
    QList<Received> m_received;
};

} // namespace zantrel::test

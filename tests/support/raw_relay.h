#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace zantrel::test {

// A relay stand-in below the WebSocket library, on loopback: plain TCP, so it can do what no
// well-behaved server does: hang up at once, reset, stay silent, or stream one endless frame.
class RawRelay : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour {
        closeAtOnce,           // accept and close
        resetOnRequest,        // reset (RST) when the upgrade request comes
        silent,                // accept and never answer
        hugeFrameAsAnswer,     // accept the upgrade; answer the first frame with `answer`, if
                               // any, and then stream one huge binary frame
    };

    explicit RawRelay(Behaviour behaviour, QByteArray answer = {});

    [[nodiscard]] QUrl url() const;
    [[nodiscard]] int connectionCount() const noexcept { return m_connections; }
    // Payload bytes of huge frames handed to the sockets so far, over all connections.
    [[nodiscard]] qint64 hugePayloadSent() const noexcept { return m_hugePayloadSent; }

    // The length the huge frame announces: 400 MiB.
    static constexpr qint64 hugeFrameLength = qint64(400) * 1024 * 1024;

private:
    void serve(QTcpSocket *socket);
    static void upgrade(QTcpSocket *socket, const QByteArray &request);
    void streamHugeFrame(QTcpSocket *socket);

    Behaviour m_behaviour;
    QByteArray m_answer;
    QTcpServer m_server;
    int m_connections = 0;
    qint64 m_hugePayloadSent = 0;
};

} // namespace zantrel::test

#pragma once

#include "core/wire/json.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <optional>

namespace zantrel::test {

class RelayProcess;

struct TestIdentity
{
    QString uid;
    QString authToken;
};

// A device's side of one relay connection, trusting the test relay's certificate. Frames
// from the relay are kept in arrival order until taken with next().
class RelayClient : public QObject
{
public:
    explicit RelayClient(const RelayProcess &relay);
    // Any relay address, such as a balancer's in front of several, trusting these certificates.
    RelayClient(QUrl relay, const QList<QSslCertificate> &trusted);

    // Connects to the relay path (or another one) and waits until the socket is open.
    [[nodiscard]] bool open(const QString &path = QStringLiteral("/api/v1/ws"));
    void send(const wire::Json &message);
    void sendText(const QString &text);
    void sendBinary(const QByteArray &bytes);

    // The next frame from the relay, parsed; none when nothing arrives in time.
    [[nodiscard]] std::optional<wire::Json> next(int timeoutMs = 5000);
    [[nodiscard]] bool waitClosed(int timeoutMs = 5000);
    [[nodiscard]] bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    [[nodiscard]] int closeCode() const { return m_socket.closeCode(); }
    [[nodiscard]] int pendingFrames() const { return static_cast<int>(m_frames.size()); }

    // relay.register on this connection; the identity it was given, or none.
    [[nodiscard]] std::optional<TestIdentity> registerDevice();
    // relay.authenticate on this connection; the answer.
    [[nodiscard]] std::optional<wire::Json> authenticate(const QString &authToken);

private:
    QUrl m_relay;
    QWebSocket m_socket;
    QList<QString> m_frames;
};

// A device registered on a connection of its own, closed again: its identity, or none.
[[nodiscard]] std::optional<TestIdentity> registeredDevice(const RelayProcess &relay);

// A frame's type, "(nothing)" for none.
[[nodiscard]] QString typeOf(const std::optional<wire::Json> &frame);
// The frame's type, or its error code for relay.error.
[[nodiscard]] QString outcomeOf(const std::optional<wire::Json> &frame);
// A relay.send of one code.
[[nodiscard]] wire::Json sendFrame(const std::string &id, const QString &to, const std::string &code = "X");

} // namespace zantrel::test

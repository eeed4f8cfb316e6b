/*
 * Drives one device's WebSocket connection to a relay from a test. Text and binary frames land in
 * one queue as they arrive, and next() takes them from its front while the event loop runs, so a
 * test reads as straight-line code. Registering and authenticating send a request and take the
 * next queued frame as its answer, so earlier frames have to be taken first. open() comes before
 * any sending; the free functions build a send frame and shorten answers to strings that are easy
 * to compare.
 */
#include "relay_client.h"

#include "relay_process.h"

#include <QSslConfiguration>
#include <QTest>

namespace zantrel::test {

RelayClient::RelayClient(const RelayProcess &relay)
    : RelayClient(relay.url(), {relay.certificate()})
{
}

RelayClient::RelayClient(QUrl relay, const QList<QSslCertificate> &trusted)
    : m_relay(std::move(relay))
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(trusted);
    // Has to be in place before open(): the TLS handshake uses the configuration the socket holds
    // when it connects.
    m_socket.setSslConfiguration(tls);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { m_frames.append(text); });
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &bytes) { m_frames.append(QString::fromUtf8(bytes)); });
}

bool RelayClient::open(const QString &path)
{
    QUrl url = m_relay;
    url.setPath(path);
    m_socket.open(url);
    // Ends on the first error as well, so a refused connection fails at once rather than after 5
    // seconds. UnknownSocketError is what the socket reports while nothing has gone wrong.
    return QTest::qWaitFor(
               [&] {
                   return m_socket.state() == QAbstractSocket::ConnectedState
                       || m_socket.error() != QAbstractSocket::UnknownSocketError;
               },
               5000)
        && isOpen();
}

void RelayClient::send(const wire::Json &message)
{
    sendText(QString::fromStdString(message.dump()));
}

void RelayClient::sendText(const QString &text)
{
    m_socket.sendTextMessage(text);
}

void RelayClient::sendBinary(const QByteArray &bytes)
{
    m_socket.sendBinaryMessage(bytes);
}

std::optional<wire::Json> RelayClient::next(int timeoutMs)
{
    // A frame that is already queued is returned without waiting.
    if (!QTest::qWaitFor([&] { return !m_frames.isEmpty(); }, timeoutMs)) {
        return std::nullopt;
    }
    return wire::Json::parse(m_frames.takeFirst().toStdString());
}

bool RelayClient::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

std::optional<TestIdentity> RelayClient::registerDevice()
{
    send(wire::Json{{"type", "relay.register"}});
    const auto answer = next();
    if (!answer || answer->value("type", "") != "relay.identity") {
        return std::nullopt;
    }
    return TestIdentity{QString::fromStdString(answer->value("uid", "")),
                        QString::fromStdString(answer->value("auth_token", ""))};
}

std::optional<TestIdentity> registeredDevice(const RelayProcess &relay)
{
    RelayClient registering(relay);
    // The identity is copied out before the local client is destroyed, which ends its connection.
    return registering.open() ? registering.registerDevice() : std::nullopt;
}

std::optional<wire::Json> RelayClient::authenticate(const QString &authToken)
{
    send(wire::Json{{"type", "relay.authenticate"}, {"auth_token", authToken.toStdString()}});
    return next();
}

QString typeOf(const std::optional<wire::Json> &frame)
{
    return frame ? QString::fromStdString(frame->value("type", "")) : QStringLiteral("(nothing)");
}

QString outcomeOf(const std::optional<wire::Json> &frame)
{
    // An error frame with the code receiver_offline gives "receiver_offline", a relay.delivered
    // frame gives "relay.delivered", and no frame gives "(nothing)".
    return typeOf(frame) == QStringLiteral("relay.error") ? QString::fromStdString(frame->at("error").value("code", "")) : typeOf(frame);
}

wire::Json sendFrame(const std::string &id, const QString &to, const std::string &code)
{
    return wire::Json{{"type", "relay.send"}, {"id", id}, {"to", to.toStdString()}, {"payload", wire::Json{{"qr_code", code}}}};
}

} // namespace zantrel::test

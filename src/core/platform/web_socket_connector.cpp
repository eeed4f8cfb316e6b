#include "web_socket_connector.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace zantrel::platform {

namespace {

// Far above any frame the relay forwards; keeps a misbehaving peer from filling memory.
constexpr qint64 maxIncomingMessageSize = 1024 * 1024;

} // namespace

WebSocketConnector makeWebSocketConnector(QByteArray extraCaPem)
{
    return [extraCaPem = std::move(extraCaPem)](const QUrl &url) {
        LaterDeleted<QWebSocket> socket(new QWebSocket());
        socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageSize);
        if (!extraCaPem.isEmpty()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(QSslCertificate::fromData(extraCaPem, QSsl::Pem));
            socket->setSslConfiguration(ssl);
        }
        socket->open(url);
        return socket;
    };
}

} // namespace zantrel::platform

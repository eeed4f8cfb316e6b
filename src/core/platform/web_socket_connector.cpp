/*
 * Builds a function that opens a size-limited web socket for a URL. Limits and TLS settings are
 * applied before open, because the connection starts there.
 */
#include "web_socket_connector.h"

#include "core/platform/socket_failure.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace zantrel::platform {

WebSocketConnector makeWebSocketConnector(QByteArray extraCaPem)
{
    return [extraCaPem = std::move(extraCaPem)](const QUrl &url) {
        LaterDeleted<QWebSocket> socket(new QWebSocket());
        // Both limits: a single endless frame must be refused at its header, not buffered.
        socket->setMaxAllowedIncomingFrameSize(maxIncomingMessageSize);
        socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageSize);
        if (!extraCaPem.isEmpty()) {
            // Starting from the default configuration keeps its CA certificates; the extra ones
            // are added to them, not put in their place.
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(QSslCertificate::fromData(extraCaPem, QSsl::Pem));
            socket->setSslConfiguration(ssl);
        }
        socket->open(url);
        return socket;
    };
}

} // namespace zantrel::platform

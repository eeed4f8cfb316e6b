/*
 * Builds the Russian text shown to the user when a web socket fails or ends. The close code is
 * examined first, then the socket error is mapped to a phrase by describeError, and the library's
 * own wording is appended in brackets if there is any.
 */
#include "core/platform/socket_failure.h"

namespace zantrel::platform {

namespace {

QString describeError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("сервер отказал в соединении");
    case QAbstractSocket::UnknownSocketError: // the connection ended without an error of its own
    case QAbstractSocket::RemoteHostClosedError: // closed or reset by the other side
        return QStringLiteral("сервер закрыл или сбросил соединение");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("адрес сервера не найден");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("сервер не ответил вовремя");
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QStringLiteral("не удалось установить защищённое соединение (TLS)");
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return QStringLiteral("сеть недоступна или соединение прервано");
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return QStringLiteral("ошибка прокси-сервера");
    default:
        return QStringLiteral("ошибка соединения");
    }
}

} // namespace

// Relies on the close code alone, so it is meaningful only once the socket has been closed.
bool refusedOversizeInput(const QWebSocket &socket)
{
    return socket.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData;
}

QString describeSocketFailure(const QWebSocket &socket)
{
    // Must come before the error mapping, which knows nothing of close codes and would give a less
    // specific reason. The limit of 1048576 bytes is printed as 1; the division is integral, so a
    // limit that is not a whole number of MiB would be rounded down.
    if (refusedOversizeInput(socket)) {
        return QStringLiteral("сервер прислал сообщение больше %1 МиБ, соединение разорвано").arg(maxIncomingMessageSize / (1024 * 1024));
    }
    const QString description = describeError(socket.error());
    // Without an error of its own the library has only "Unknown error" to say.
    const QString detail = socket.error() == QAbstractSocket::UnknownSocketError ? QString() : socket.errorString();
    // The two-argument arg fills both places in one pass, so a "%1" inside the library's text is
    // left as it is.
    return detail.isEmpty() ? description : QStringLiteral("%1 (%2)").arg(description, detail);
}

} // namespace zantrel::platform

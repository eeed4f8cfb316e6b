#pragma once

#include "core/delete_later.h"

#include <QByteArray>
#include <QUrl>
#include <QWebSocket>

#include <functional>

namespace zantrel::platform {

// Takes a URL and returns a new connection whose opening has started.
using WebSocketConnector = std::function<LaterDeleted<QWebSocket>(const QUrl &)>;

// Connections that trust the system's CA store plus, when given, the PEM certificates of a
// self-hosted relay. Certificate and host name checks always stay on.
[[nodiscard]] WebSocketConnector makeWebSocketConnector(QByteArray extraCaPem = {});

} // namespace zantrel::platform

#pragma once

#include <QString>
#include <QWebSocket>

namespace zantrel::platform {

// The most a relay frame or message may carry; far above any the relay forwards.
inline constexpr qint64 maxIncomingMessageSize = 1024 * 1024;

// Why a connection failed or ended, in words a user can act on (refused, closed or reset by
// the server, TLS, time-out, an oversize frame), followed by the library's own text where it
// adds something.
[[nodiscard]] QString describeSocketFailure(const QWebSocket &socket);

// True when this side dropped the connection because the peer sent more than the limit.
[[nodiscard]] bool refusedOversizeInput(const QWebSocket &socket);

} // namespace zantrel::platform

#pragma once

#include "operator/metrics.h"
#include "transport/tls_stream.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

namespace zantrel::relayserver {

// A connection the relay has agreed to upgrade: the answer that switches protocols, to go
// out first, and whatever the device sent after its request, already its first frames.
struct WebSocketUpgrade
{
    std::string answer;
    std::string early;
};

// TLS, then one HTTP request that must be a WebSocket upgrade on the relay's path, or a
// balancer's GET /healthz. The upgrade, or why the connection ends; anything else is
// answered here.
[[nodiscard]] boost::asio::awaitable<std::variant<WebSocketUpgrade, std::string>> acceptWebSocket(TlsStream &tls, RelayMetrics &metrics);

} // namespace zantrel::relayserver

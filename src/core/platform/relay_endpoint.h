#pragma once

#include <QByteArray>
#include <QUrl>

namespace zantrel::platform {

// wss://{relay host}/api/v1/ws, the host fixed when the application is built.
[[nodiscard]] QUrl relayEndpoint();

// The extra CA certificate (PEM) built in for a self-hosted relay, or empty.
[[nodiscard]] QByteArray relayCaCertificate();

} // namespace zantrel::platform

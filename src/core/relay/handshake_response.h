#pragma once

#include "core/errors.h"
#include "core/relay/frame_decoding.h"
#include "core/relay/relay_records.h"

#include <QString>

#include <optional>

// Only the connection manager reads handshake answers; they live here, away from its state,
// so they can be checked on their own.
namespace zantrel::relay::detail {

// The result of a successful handshake; the token is present only after a registration.
struct RelayIdentity {
    QString uid;
    std::optional<QString> authToken;
};

// The server answered the handshake with relay.error.
class HandshakeRejected : public Failure
{
public:
    explicit HandshakeRejected(RelayBackendError error);
    [[nodiscard]] const RelayBackendError &error() const noexcept { return m_error; }

private:
    RelayBackendError m_error;
};

// Reads the first frame of a new connection: relay.identity after a registration,
// relay.ready after an authentication, or relay.error.
[[nodiscard]] RelayIdentity readHandshakeResponse(const Frame &frame, bool wasRegistration);

} // namespace zantrel::relay::detail

#pragma once

#include "core/errors.h"
#include "core/wire/frame_decoding.h"
#include "core/wire/relay_records.h"

#include <QString>

#include <optional>
#include <string>

// The handshake that opens every connection: a device registers or authenticates, the relay
// answers with the device's identity, its readiness, or relay.error.
namespace zantrel::wire {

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

// A device's side. The token is already checked to be non-blank.
[[nodiscard]] std::string encodeRegister();
[[nodiscard]] std::string encodeAuthenticate(const QString &authToken);

// The relay's side.
[[nodiscard]] std::string encodeIdentity(const std::string &uid, const std::string &authToken);
[[nodiscard]] std::string encodeReady(const std::string &uid);

// Reads the first frame of a new connection: relay.identity after a registration,
// relay.ready after an authentication, or relay.error.
[[nodiscard]] RelayIdentity readHandshakeResponse(const Frame &frame, bool wasRegistration);

} // namespace zantrel::wire

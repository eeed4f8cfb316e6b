/*
 * Checks that the first answer matches the handshake sent and extracts the identity, throwing on a
 * refusal or a mismatch.
 */
#include "handshake_response.h"

namespace zantrel::relay::detail {

// The base is initialized before the member, so the text is read before the error is moved from.
HandshakeRejected::HandshakeRejected(RelayBackendError error)
    : Failure(error.text())
    , m_error(std::move(error))
{
}

RelayIdentity readHandshakeResponse(const Frame &frame, bool wasRegistration)
{
    const Json message = decodeMessage(frame);
    const QString type = requiredString(message, "type");
    // Tested first because a refusal can answer either kind of handshake.
    if (type == QLatin1String("relay.error")) {
        throw HandshakeRejected(readBackendError(message));
    }
    const QString expected = wasRegistration ? QStringLiteral("relay.identity") : QStringLiteral("relay.ready");
    if (type != expected) {
        throw FormatError(QStringLiteral("Ожидалось сообщение %1, получено %2").arg(expected, type));
    }
    RelayIdentity identity{requiredUid(message, "uid"), std::nullopt};
    if (wasRegistration) {
        identity.authToken = requiredString(message, "auth_token");
    }
    return identity;
}

} // namespace zantrel::relay::detail

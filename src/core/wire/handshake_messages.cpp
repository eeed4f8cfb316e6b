/*
 * Writes the handshake messages of both sides and reads the relay's answer. A device either
 * registers and expects an identity with a new token, or authenticates with its token and expects
 * a ready message.
 */
#include "handshake_messages.h"

#include "core/wire/error_messages.h"
#include "core/wire/protocol.h"

namespace zantrel::wire {

using namespace protocol;

// The base is initialised before the member, so the text is read before error is moved from.
HandshakeRejected::HandshakeRejected(RelayBackendError error)
    : Failure(error.text())
    , m_error(std::move(error))
{
}

std::string encodeRegister()
{
    return Json{{typeField, registerType}}.dump();
}

std::string encodeAuthenticate(const QString &authToken)
{
    return Json{{typeField, authenticateType}, {authTokenField, authToken.toStdString()}}.dump();
}

std::string encodeIdentity(const std::string &uid, const std::string &authToken)
{
    return Json{{typeField, identityType}, {uidField, uid}, {authTokenField, authToken}}.dump();
}

std::string encodeReady(const std::string &uid)
{
    return Json{{typeField, readyType}, {uidField, uid}}.dump();
}

RelayIdentity readHandshakeResponse(const Frame &frame, bool wasRegistration)
{
    const Json message = decodeMessage(frame);
    const QString type = requiredString(message, typeField);
    // Tested before the expected type, so a refusal surfaces as HandshakeRejected and not as a
    // FormatError about the wrong message.
    if (type == QLatin1String(errorType)) {
        throw HandshakeRejected(readBackendError(message));
    }
    const QString expected = QLatin1String(wasRegistration ? identityType : readyType);
    if (type != expected) {
        throw FormatError(QStringLiteral("Ожидалось сообщение %1, получено %2").arg(expected, type));
    }
    // The token stays empty after authentication; only a registration must bring one.
    RelayIdentity identity{requiredUid(message, uidField), std::nullopt};
    if (wasRegistration) {
        identity.authToken = requiredString(message, authTokenField);
    }
    return identity;
}

} // namespace zantrel::wire

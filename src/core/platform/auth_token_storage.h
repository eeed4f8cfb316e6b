#pragma once

#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace zantrel::platform {

// The one relay token of this device.
class AuthTokenStorage
{
public:
    virtual ~AuthTokenStorage() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> readToken() = 0;
    virtual QCoro::Task<> writeToken(QString token) = 0;
    virtual QCoro::Task<> deleteToken() = 0;
};

// The operating system's per-user credential store (Secret Service, Credential Manager,
// Keychain), entry "relay_auth_token". Never falls back to a plain file.
class SecureAuthTokenStorage final : public AuthTokenStorage
{
public:
    static inline const QString defaultService = QStringLiteral("Zantrel");

    // The service name groups the entry in the credential store; second copies on one machine
    // use their own.
    explicit SecureAuthTokenStorage(QString service = defaultService);

    QCoro::Task<std::optional<QString>> readToken() override;
    QCoro::Task<> writeToken(QString token) override;
    QCoro::Task<> deleteToken() override;

private:
    QString m_service;
};

} // namespace zantrel::platform

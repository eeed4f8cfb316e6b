#pragma once

#include "core/errors.h"
#include "core/platform/auth_token_storage.h"

#include <QStringList>

#include <functional>

namespace zantrel::test {

// Token storage in memory that reports each operation, so a test can see the order of writes.
class MemoryTokenStorage final : public platform::AuthTokenStorage
{
public:
    std::optional<QString> token;
    QStringList operations;              // "read", "write <token>", "delete"
    std::function<void(const QString &)> onOperation; // runs as each operation happens
    bool failReads = false;
    bool failWrites = false;

    QCoro::Task<std::optional<QString>> readToken() override
    {
        note(QStringLiteral("read"));
        if (failReads) {
            throw PlatformError(QStringLiteral("keyring locked"));
        }
        // An explicit copy: GCC 12 moves a member named in co_return, emptying the store.
        const std::optional<QString> copy = token;
        co_return copy;
    }

    QCoro::Task<> writeToken(QString value) override
    {
        note(QStringLiteral("write ") + value);
        if (failWrites) {
            throw PlatformError(QStringLiteral("keyring full"));
        }
        token = value;
        co_return;
    }

    QCoro::Task<> deleteToken() override
    {
        note(QStringLiteral("delete"));
        token.reset();
        co_return;
    }

private:
    void note(const QString &operation)
    {
        operations << operation;
        if (onOperation) {
            onOperation(operation);
        }
    }
};

} // namespace zantrel::test

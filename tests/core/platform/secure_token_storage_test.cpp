#include "core/errors.h"
#include "core/platform/auth_token_storage.h"

#include "support/task_outcome.h"

#include <QTest>
#include <QUuid>

using namespace zantrel;
using namespace zantrel::platform;

namespace {

// Runs a storage operation to its end and hands back its value, or fails the test's check.
template <typename T>
T finish(QCoro::Task<T> task)
{
    const auto outcome = test::runToEnd(std::move(task));
    if (!outcome->done) {
        throw std::runtime_error("the credential store did not answer");
    }
    outcome->rethrow();
    if constexpr (!std::is_void_v<T>) {
        return *outcome->value;
    }
}

} // namespace

// Talks to the real credential store of the session (gnome-keyring under the test's D-Bus).
class SecureTokenStorageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            QSKIP("needs a D-Bus session with a keyring daemon: run through scripts/test");
        }
    }

    void writesReadsAndDeletes()
    {
        // A service of its own, so parallel runs and a user's real entry never meet.
        SecureAuthTokenStorage storage(QStringLiteral("ZantrelTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        QCOMPARE(finish(storage.readToken()), std::nullopt);

        finish(storage.writeToken(QStringLiteral("первый token")));
        QCOMPARE(finish(storage.readToken()), QStringLiteral("первый token"));
        finish(storage.writeToken(QStringLiteral("second")));
        QCOMPARE(finish(storage.readToken()), QStringLiteral("second"));

        finish(storage.deleteToken());
        QCOMPARE(finish(storage.readToken()), std::nullopt);
        finish(storage.deleteToken()); // deleting nothing is no failure
    }
};

QTEST_GUILESS_MAIN(SecureTokenStorageTest)
#include "secure_token_storage_test.moc"

/*
 * Reads, writes and deletes one credential store entry through QtKeychain jobs awaited as
 * coroutines. Each operation builds a fresh job with makeJob, passes it to run, and then judges
 * job.error() itself. The job stays owned by the operation, since its error and text are read
 * after it has finished.
 */
#include "auth_token_storage.h"

#include "core/async/one_shot.h"
#include "core/delete_later.h"
#include "core/errors.h"

#include <qt6keychain/keychain.h>

namespace zantrel::platform {

namespace {

const QString entryKey = QStringLiteral("relay_auth_token");

// Long enough for a desktop prompt to unlock the keyring; a store that never answers
// must not stall the connection forever.
constexpr std::chrono::seconds storeTimeout{30};

template <typename J>
LaterDeleted<J> makeJob(const QString &service)
{
    LaterDeleted<J> job(new J(service));
    // Without this the job would schedule its own deletion on finishing, while the smart pointer
    // owns it too.
    job->setAutoDelete(false);
    job->setKey(entryKey);
    return job;
}

QCoro::Task<> run(QKeychain::Job &job)
{
    OneShot<bool> finished;
    // Connected before start(), so that the signal cannot be missed. It only marks the end:
    // success or failure is left to the caller.
    QObject::connect(&job, &QKeychain::Job::finished, [finished](QKeychain::Job *) mutable { finished.complete(true); });
    job.start();
    const auto timedOut = std::make_exception_ptr(PlatformError(QStringLiteral("the credential store did not answer in time")));
    co_await finished.wait(storeTimeout, timedOut);
}

void throwIfFailed(const QKeychain::Job &job)
{
    if (job.error() != QKeychain::NoError) {
        throw PlatformError(job.errorString());
    }
}

} // namespace

SecureAuthTokenStorage::SecureAuthTokenStorage(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> SecureAuthTokenStorage::readToken()
{
    const auto job = makeJob<QKeychain::ReadPasswordJob>(m_service);
    co_await run(*job);
    // A missing entry is a normal answer here, so it is sorted out before throwIfFailed would turn
    // it into an exception.
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    throwIfFailed(*job);
    co_return job->textData();
}

QCoro::Task<> SecureAuthTokenStorage::writeToken(QString token)
{
    const auto job = makeJob<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(token);
    co_await run(*job);
    throwIfFailed(*job);
}

QCoro::Task<> SecureAuthTokenStorage::deleteToken()
{
    const auto job = makeJob<QKeychain::DeletePasswordJob>(m_service);
    co_await run(*job);
    // Deleting an entry that is not there counts as done, so the call can be repeated.
    if (job->error() != QKeychain::EntryNotFound) {
        throwIfFailed(*job);
    }
}

} // namespace zantrel::platform

#include "app/single_instance.h"

#include "core/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace zantrel {

namespace {

const QByteArray activateRequest = QByteArrayLiteral("activate\n");
const QByteArray activateAnswer = QByteArrayLiteral("ok\n");

// A second start waits this long for the running copy, which may itself be just starting.
constexpr int handOverMs = 10000;
constexpr int connectRetryMs = 100;

// Unix socket paths are limited to about 108 bytes; a long runtime folder falls back to the
// system's temporary folder, still under a name only this user's profile makes.
QString socketNameFor(const QString &folder, const QString &key)
{
    const QString path = QDir(folder).filePath(QStringLiteral("zantrel-%1.socket").arg(key));
    return path.toUtf8().size() < 100 ? path : QStringLiteral("zantrel-%1").arg(key);
}

QString runtimeFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

} // namespace

QString profileKey(const QString &settingsFile, const QString &credentialService)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : {QDir::homePath(), QDir::cleanPath(QDir(settingsFile).absolutePath()), credentialService}) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    return QString::fromLatin1(hash.result().toHex().left(24));
}

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent)
    , m_socketName(socketNameFor(runtimeFolder(), key))
    , m_lock(QDir(runtimeFolder()).filePath(QStringLiteral("zantrel-%1.lock").arg(key)))
{
    // Only a lock whose process is gone is stale, however old it is.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->bytesAvailable() < activateRequest.size()) {
                    return;
                }
                if (peer->read(activateRequest.size()) == activateRequest) {
                    peer->write(activateAnswer);
                    Q_EMIT activationRequested();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_lock.tryLock(0)) {
        listen();
        return Claim::first;
    }
    if (m_lock.error() != QLockFile::LockFailedError) {
        // No lock can be taken here at all (no runtime folder): run rather than refuse to start.
        qCWarning(appLog, "cannot check for a running copy: lock error %d", int(m_lock.error()));
        return Claim::first;
    }
    return handOver() ? Claim::handedOver : Claim::unanswered;
}

void SingleInstance::listen()
{
    // The lock is ours, so a socket left at the name is a crashed copy's.
    QLocalServer::removeServer(m_socketName);
    if (!m_server.listen(m_socketName)) {
        // Later starts then find no one to hand over to and end without a second connection.
        qCWarning(appLog, "cannot listen for later starts: %s", qPrintable(m_server.errorString()));
    }
}

bool SingleInstance::handOver() const
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < handOverMs) {
        QLocalSocket socket;
        socket.connectToServer(m_socketName);
        if (socket.waitForConnected(connectRetryMs * 10)) {
            socket.write(activateRequest);
            socket.waitForBytesWritten(handOverMs);
            QByteArray answer;
            while (answer.size() < activateAnswer.size() && socket.waitForReadyRead(handOverMs)) {
                answer += socket.read(activateAnswer.size() - answer.size());
            }
            return answer == activateAnswer;
        }
        // The running copy may hold the lock but not listen yet.
        QThread::msleep(connectRetryMs);
    }
    return false;
}

} // namespace zantrel

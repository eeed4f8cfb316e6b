#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace zantrel {

// One running copy per profile (the same settings and credential store): the first start
// holds a lock and listens; a later start asks that copy to come to the front instead of
// opening a second connection with the same token.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        first,      // this process is the one copy
        handedOver, // another copy runs and was asked to come to the front
        unanswered, // another copy holds the lock but did not answer
    };

    // key: names the profile; see profileKey().
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Blocks for at most a few seconds, before the event loop runs.
    [[nodiscard]] Claim claim();

Q_SIGNALS:
    // A later start of the same profile asked this copy to come to the front.
    void activationRequested();

private:
    void listen();
    [[nodiscard]] bool handOver() const;

    QString m_socketName;
    QLockFile m_lock;
    QLocalServer m_server;
};

// Names this user's profile: the settings file in use and the credential store's service.
// Copies with settings of their own (another folder of settings) get another key.
[[nodiscard]] QString profileKey(const QString &settingsFile, const QString &credentialService);

} // namespace zantrel

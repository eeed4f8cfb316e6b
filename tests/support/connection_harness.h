#pragma once

#include "core/platform/preference_store.h"
#include "core/providers/connection_provider.h"
#include "support/memory_token_storage.h"
#include "support/scripted_peer.h"

#include <QStringList>
#include <QTemporaryDir>

namespace zantrel::test {

inline const QString deviceUid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");
inline const QString otherUid = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

// Short waits so a failing attempt takes milliseconds; the real values are checked as values.
inline ConnectionTimeouts shortTimeouts()
{
    using namespace std::chrono_literals;
    return ConnectionTimeouts{2s, 300ms, 300ms, 200ms};
}

// One device: a container whose connection notifier talks to a scripted peer, with token
// storage in memory and preferences in a file of the test's own.
class ConnectionHarness
{
public:
    // The peer speaks TLS when settings are given; the connector then trusts no extra CA.
    explicit ConnectionHarness(ConnectionTimeouts timeouts = shortTimeouts(), const QSslConfiguration &tls = {});
    ~ConnectionHarness();

    // Reads the connection notifier (which starts its first cycle) and records every state it publishes.
    ConnectionNotifier &start();

    // "connecting 1", "connected <uid>", "waiting 2: <message>", "exhausted 3: <message>"
    [[nodiscard]] QStringList describedStates() const;

    ScriptedPeer peer;
    QTemporaryDir directory;
    std::shared_ptr<MemoryTokenStorage> storage = std::make_shared<MemoryTokenStorage>();
    std::shared_ptr<platform::PreferenceStore> preferences;
    QList<ConnectionState> states;
    state::Container container; // last: disposed before the peer goes
};

[[nodiscard]] QString describe(const ConnectionState &state);

// Scripts that answer the handshake of every connection.
void answerHandshakes(ScriptedPeer &peer, const QString &uid = deviceUid, const QString &token = QStringLiteral("issued-token"));

[[nodiscard]] QString identityFrame(const QString &uid, const QString &token);
[[nodiscard]] QString readyFrame(const QString &uid);
[[nodiscard]] QString errorFrame(const QString &code, const QString &message, const QString &id = {});

} // namespace zantrel::test

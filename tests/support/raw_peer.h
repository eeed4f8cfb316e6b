#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QSslSocket>

namespace zantrel::test {

class RelayProcess;

// A hand-driven connection to the relay: plain TCP or TLS, the WebSocket upgrade and frames
// written byte by byte, and reading that can be paused so the relay's writes back up.
class RawPeer
{
public:
    // `from`: the local address to connect from (any loopback address reaches the relay).
    RawPeer(const RelayProcess &relay, bool encrypted, const QHostAddress &from = {});

    [[nodiscard]] bool waitReady();
    // Waits until the connection is made or refused.
    [[nodiscard]] bool waitSettled();
    // Sends the upgrade request and waits for the relay to switch protocols.
    [[nodiscard]] bool upgrade();
    // One text frame, masked as a client's must be.
    void sendText(const QByteArray &utf8);
    // relay.authenticate, then waits for relay.ready.
    [[nodiscard]] bool authenticate(const QString &authToken);
    // Waits until `text` has arrived `times` times in all.
    [[nodiscard]] bool waitReceived(const QByteArray &text, qsizetype times = 1, int timeoutMs = 5000);
    [[nodiscard]] bool waitClosed(int timeoutMs = 5000);

    // While paused, a small socket buffer fills and then nothing more is taken from the network.
    void pauseReading();
    void resumeReading();

    [[nodiscard]] const QByteArray &received() const { return m_received; }

private:
    const bool m_encrypted;
    QSslSocket m_socket;
    QByteArray m_received;
    bool m_paused = false;
};

} // namespace zantrel::test

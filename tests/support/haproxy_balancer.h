#pragma once

#include "support/relay_process.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

namespace zantrel::test {

// A real HAProxy in front of relay nodes, as an operator runs it: TCP, TLS passed through,
// each node checked through the /healthz on its TLS port, a node that
// refuses connections skipped at once. On a free loopback port, in the foreground.
class HaproxyBalancer
{
public:
    // The nodes must be started: their ports go into the configuration.
    explicit HaproxyBalancer(const std::vector<std::unique_ptr<RelayProcess>> &nodes);
    ~HaproxyBalancer();
    HaproxyBalancer(const HaproxyBalancer &) = delete;
    HaproxyBalancer &operator=(const HaproxyBalancer &) = delete;

    // Starts and waits until it takes connections; false (with its log in logText) if not.
    [[nodiscard]] bool start();
    // Waits until the balancer's health checks see `up` nodes up.
    [[nodiscard]] bool waitForNodesUp(int up);

    [[nodiscard]] QUrl url() const { return QUrl(QStringLiteral("wss://127.0.0.1:%1/api/v1/ws").arg(m_port)); }
    [[nodiscard]] QString logText();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_log;
    quint16 m_port = 0;
    quint16 m_statsPort = 0;
};

} // namespace zantrel::test

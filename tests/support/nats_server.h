#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace zantrel::test {

// A real nats-server as a child process on a loopback port, alone or as one of a cluster.
// Keeps its ports across stop() and start(), so the relay nodes find it where they left it.
class NatsServer
{
public:
    // `monitored`: with its HTTP monitoring endpoint (/varz and the like) on a port of its own.
    explicit NatsServer(bool monitored = false);
    ~NatsServer();
    NatsServer(const NatsServer &) = delete;
    NatsServer &operator=(const NatsServer &) = delete;

    // Three servers routed to each other as one NATS cluster, not yet started.
    [[nodiscard]] static std::vector<std::unique_ptr<NatsServer>> cluster(int size);

    // Starts and waits until it takes clients; false (with its log in logText) if not.
    [[nodiscard]] bool start();
    // SIGKILL, as a crash would end it.
    void kill();

    [[nodiscard]] std::string url() const;
    // 0 when it is not monitored.
    [[nodiscard]] quint16 monitoringPort() const { return m_monitoringPort; }
    [[nodiscard]] qint64 processId() const { return m_process.processId(); }
    [[nodiscard]] QString logText() const { return m_log; }

private:
    QProcess m_process;
    QString m_log;
    quint16 m_port = 0;
    quint16 m_routePort = 0;
    quint16 m_monitoringPort = 0;
    QStringList m_routes;
};

// The URLs of servers, as the relay's "nats_urls" lists them.
[[nodiscard]] std::vector<std::string> natsUrls(const std::vector<std::unique_ptr<NatsServer>> &servers);

} // namespace zantrel::test

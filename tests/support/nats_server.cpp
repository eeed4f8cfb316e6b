/*
 * Runs nats-server as a child process, alone or with routes to others, and collects its output.
 * Ports are chosen once, at construction or in cluster(), while start() builds the arguments anew
 * from them, so a killed server comes back at the same address. Readiness is read from the log,
 * which start() and kill() both feed.
 */
#include "support/nats_server.h"

#include "support/free_port.h"
#include "support/server_child.h"

#include <QTest>

namespace zantrel::test {

namespace {

constexpr int startTimeoutMs = 15'000;

} // namespace

NatsServer::NatsServer(bool monitored)
    : m_port(freeLoopbackPort())
    , m_monitoringPort(monitored ? freeLoopbackPort() : 0)
{
    m_process.setProgram(QStringLiteral("nats-server"));
    endWithTest(m_process);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

NatsServer::~NatsServer()
{
    kill();
}

std::vector<std::unique_ptr<NatsServer>> NatsServer::cluster(int size)
{
    std::vector<std::unique_ptr<NatsServer>> servers;
    QStringList routes;
    for (int i = 0; i < size; ++i) {
        auto server = std::make_unique<NatsServer>();
        // A route port other than 0 is what makes start() pass the cluster options.
        server->m_routePort = freeLoopbackPort();
        routes << QStringLiteral("nats://127.0.0.1:%1").arg(server->m_routePort);
        servers.push_back(std::move(server));
    }
    // The full list exists only once each server has its port, hence a second pass. Each server
    // gets the same list, its own route included.
    for (auto &server : servers) {
        server->m_routes = routes;
    }
    return servers;
}

bool NatsServer::start()
{
    QStringList arguments{QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port)};
    if (m_monitoringPort != 0) {
        arguments << QStringLiteral("-m") << QString::number(m_monitoringPort);
    }
    if (m_routePort != 0) {
        arguments << QStringLiteral("--cluster_name") << QStringLiteral("zantrel") << QStringLiteral("--cluster")
                  << QStringLiteral("nats://127.0.0.1:%1").arg(m_routePort) << QStringLiteral("--routes") << m_routes.join(u',');
    }
    m_process.setArguments(arguments);
    // Without this, the ready line of an earlier run would end the wait below at once.
    m_log.clear();
    m_process.start();
    return QTest::qWaitFor(
        [&] {
            // Output arrives in pieces, so the search runs over the gathered text and not over the
            // latest read.
            m_log += QString::fromUtf8(m_process.readAll());
            return m_log.contains(QStringLiteral("Server is ready")) || m_process.state() == QProcess::NotRunning;
        },
        startTimeoutMs)
        && m_process.state() == QProcess::Running;
}

void NatsServer::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(startTimeoutMs);
    }
    // Read after the process has ended, so its last output reaches the log too.
    m_log += QString::fromUtf8(m_process.readAll());
}

std::string NatsServer::url() const
{
    return "nats://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> natsUrls(const std::vector<std::unique_ptr<NatsServer>> &servers)
{
    std::vector<std::string> urls;
    for (const auto &server : servers) {
        urls.push_back(server->url());
    }
    return urls;
}

} // namespace zantrel::test

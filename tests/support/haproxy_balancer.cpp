/*
 * Runs a haproxy child process in front of the relay nodes and asks it over HTTP how many it
 * counts as up. The constructor picks two loopback ports, writes the configuration into a
 * temporary directory and prepares the command line. start() then launches the process, and
 * waitForNodesUp() polls the stats port until the count fits. The destructor ends the process
 * before the directory with its configuration goes away.
 */
#include "support/haproxy_balancer.h"

#include "support/free_port.h"
#include "support/http_get.h"
#include "support/server_child.h"

#include <QFile>
#include <QTcpSocket>
#include <QTest>

namespace zantrel::test {

namespace {

constexpr int startTimeoutMs = 15'000;

} // namespace

HaproxyBalancer::HaproxyBalancer(const std::vector<std::unique_ptr<RelayProcess>> &nodes)
    : m_port(freeLoopbackPort())
    , m_statsPort(freeLoopbackPort())
{
    // Checks every 300 ms, down after two misses; a refused connection goes to another node.
    QString config = QStringLiteral("defaults\n"
                                    "  mode tcp\n"
                                    "  timeout connect 2s\n"
                                    "  timeout client 1h\n"
                                    "  timeout server 1h\n"
                                    "  retries 3\n"
                                    "  option redispatch\n"
                                    "frontend relay\n"
                                    "  bind 127.0.0.1:%1\n"
                                    "  default_backend nodes\n"
                                    "frontend stats\n"
                                    "  mode http\n"
                                    "  bind 127.0.0.1:%2\n"
                                    "  http-request return status 200 content-type text/plain lf-string \"%[nbsrv(nodes)]\\n\"\n"
                                    "backend nodes\n"
                                    "  balance roundrobin\n"
                                    "  option httpchk GET /healthz\n")
                         .arg(m_port)
                         .arg(m_statsPort);
    // These lines continue the section that ends the text above, so the backend must stay last
    // there. Names count from 1: nodes[0] becomes node-1.
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        // Health through the TLS port, as a balancer on another machine asks.
        config += QStringLiteral("  server node-%1 127.0.0.1:%2 check check-ssl verify none inter 300ms fall 2 rise 1\n")
                      .arg(n + 1)
                      .arg(nodes[n]->port());
    }
    QFile file(m_dir.filePath(QStringLiteral("haproxy.cfg")));
    // The file closes, and so flushes, when the constructor ends, before start() can launch
    // haproxy on it.
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        qFatal("cannot write the HAProxy configuration");
    }
    m_process.setProgram(QStringLiteral("haproxy"));
    endWithTest(m_process);
    // -db keeps haproxy in the foreground, so m_process tracks the server itself and can kill it.
    m_process.setArguments({QStringLiteral("-db"), QStringLiteral("-f"), file.fileName()});
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

HaproxyBalancer::~HaproxyBalancer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(startTimeoutMs);
    }
}

bool HaproxyBalancer::start()
{
    m_process.start();
    // An early exit also ends the wait, so a rejected configuration fails at once instead of after
    // 15 s; the state check afterwards tells the two outcomes apart. Success says nothing about
    // the nodes yet.
    return QTest::qWaitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_statsPort);
            return probe.waitForConnected(200) || m_process.state() == QProcess::NotRunning;
        },
        startTimeoutMs)
        && m_process.state() == QProcess::Running;
}

bool HaproxyBalancer::waitForNodesUp(int up)
{
    // The count must match exactly, so this also waits for nodes to go down. The body "2\n" is
    // trimmed to "2"; a request without an answer gives an empty body, which equals no number, and
    // the polling goes on.
    return QTest::qWaitFor(
        [&] { return httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_statsPort)), 2000).body.trimmed() == QString::number(up); },
        startTimeoutMs);
}

QString HaproxyBalancer::logText()
{
    // readAll() drains the process, so the text is gathered in m_log and a second call still
    // returns the whole log.
    m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
}

} // namespace zantrel::test

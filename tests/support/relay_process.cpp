/*
 * Runs a relay as a child process and follows it through its log. The configuration is kept as
 * JSON in memory and written to relay.json before each launch, so a changed setting takes effect
 * at the next one. start() learns the ports from lines on standard error, which collectOutput()
 * gathers while the event loop runs; url() is therefore useful only after a successful start. The
 * same object can be stopped or killed and started again on the same folder and database.
 */
#include "relay_process.h"

#include "server_child.h"
#include "test_certificate.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace zantrel::test {

namespace {

constexpr int startTimeoutMs = 10'000;
constexpr int stopTimeoutMs = 10'000;

} // namespace

// m_dir is declared before m_certificate, so the folder exists when the certificate is made in it.
RelayProcess::RelayProcess(wire::Json limits)
    : m_certificate(makeTestCertificate(m_dir))
{
    // Every test device comes from 127.0.0.1: the limits per address and on registrations
    // stay out of the way unless a test sets them. Another relay build named in the
    // environment (an older one, to compare with) gets the limits exactly as given.
    const QString otherRelay = qEnvironmentVariable("ZANTREL_RELAY_BINARY");
    if (otherRelay.isEmpty()) {
        for (const char *limit : {"max_unauthenticated_per_address", "registration_burst_per_address", "registration_burst"}) {
            // emplace leaves a key that is already there: given registration_burst 5, that stays 5
            // and the other two become 1000000.
            limits.emplace(limit, 1'000'000);
        }
    }
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // start() reads the choice from the log.
    m_config = wire::Json{{"listen_address", "127.0.0.1"},
                           {"port", 0},
                           {"certificate_chain_file", m_dir.filePath(QStringLiteral("cert.pem")).toStdString()},
                           {"private_key_file", m_dir.filePath(QStringLiteral("key.pem")).toStdString()},
                           {"database_file", databaseFile().toStdString()},
                           {"limits", std::move(limits)}};
    m_process.setProgram(otherRelay.isEmpty() ? QStringLiteral(ZANTREL_RELAY_BINARY) : otherRelay);
    m_process.setArguments({QStringLiteral("--config"), filePath(QStringLiteral("relay.json"))});
    endWithTest(m_process);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { collectOutput(); });
}

RelayProcess::~RelayProcess()
{
    // Ended and waited for here, while the temporary folder with its database still exists.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(stopTimeoutMs);
    }
}

void RelayProcess::setSetting(const std::string &key, wire::Json value)
{
    m_config[key] = std::move(value);
}

void RelayProcess::writeConfig() const
{
    QFile file(filePath(QStringLiteral("relay.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArray::fromStdString(m_config.dump(2)));
    }
}

void RelayProcess::collectOutput()
{
    m_stderr += QString::fromUtf8(m_process.readAllStandardError());
}

bool RelayProcess::start()
{
    // A restart keeps the port, so devices find the relay where they left it.
    if (m_port != 0) {
        m_config["port"] = m_port;
    }
    writeConfig();
    // The previous run's log has a listening line of its own, which would match before the new
    // process is up.
    m_stderr.clear();
    m_port = 0;
    m_process.start();
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    const bool up = QTest::qWaitFor(
        [&] {
            const auto match = listening.match(m_stderr);
            m_port = match.hasMatch() ? match.captured(1).toUShort() : 0;
            // A relay that exits during startup ends the wait early. The wait then counts as
            // successful with m_port still 0, which is why the result checks the port too.
            return m_port != 0 || m_process.state() == QProcess::NotRunning;
        },
        startTimeoutMs);
    // Logged before the relay's own address, so it is there by now.
    static const QRegularExpression metrics(QStringLiteral("metrics on 127\\.0\\.0\\.1:(\\d+)"));
    const auto metricsMatch = metrics.match(m_stderr);
    m_metricsPort = metricsMatch.hasMatch() ? metricsMatch.captured(1).toUShort() : 0;
    return up && m_port != 0;
}

bool RelayProcess::stop()
{
    m_process.terminate();
    // Waits with the event loop running, so the log is still collected during shutdown and the
    // test's own sockets see it happen.
    const bool ended = QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, stopTimeoutMs);
    collectOutput();
    // Death by a signal is a CrashExit and fails here, whatever the exit code says.
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void RelayProcess::freeze()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void RelayProcess::thaw()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

void RelayProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(stopTimeoutMs);
    collectOutput();
}

// For runs that are expected to end by themselves. A timeout or a crash gives -1, and the output
// is appended to the log already held.
int RelayProcess::runToExit()
{
    writeConfig();
    m_process.start();
    const bool ended = QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, startTimeoutMs);
    collectOutput();
    return ended && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// Uses a process of its own, so a relay that is already running goes on, though its relay.json is
// rewritten. The output replaces stdoutText and stderrText; a timeout or a crash gives -1.
int RelayProcess::checkConfig(const QStringList &extraArguments)
{
    writeConfig();
    QProcess check;
    check.start(QStringLiteral(ZANTREL_RELAY_BINARY),
                QStringList{QStringLiteral("--check-config"), filePath(QStringLiteral("relay.json"))} + extraArguments);
    const bool ended = check.waitForFinished(startTimeoutMs);
    m_stdout = QString::fromUtf8(check.readAllStandardOutput());
    m_stderr = QString::fromUtf8(check.readAllStandardError());
    return ended && check.exitStatus() == QProcess::NormalExit ? check.exitCode() : -1;
}

QUrl RelayProcess::url(const QString &path) const
{
    return QUrl(QStringLiteral("wss://127.0.0.1:%1%2").arg(m_port).arg(path));
}

} // namespace zantrel::test

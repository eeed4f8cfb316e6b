#pragma once

#include "core/wire/json.h"

#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace zantrel::test {

// The real zantrel-relay as a child process: a temporary folder with a certificate made for
// the test, a configuration and a database. Listens on a free loopback port.
class RelayProcess
{
public:
    // limits: the "limits" object of the configuration, where the per-address and registration
    // limits are lifted unless given; other settings can be added with setSetting before
    // start(). ZANTREL_RELAY_BINARY in the environment runs another relay build instead.
    explicit RelayProcess(wire::Json limits = wire::Json::object());
    ~RelayProcess();
    RelayProcess(const RelayProcess &) = delete;
    RelayProcess &operator=(const RelayProcess &) = delete;

    void setSetting(const std::string &key, wire::Json value);
    // Starts the process and waits until it listens; false (with the log in stderrText) if not.
    [[nodiscard]] bool start();
    // SIGTERM and wait; true when it ended by itself with exit code 0.
    [[nodiscard]] bool stop();
    // SIGSTOP: the relay keeps its sockets open but answers nothing, as a hung server does.
    void freeze();
    // SIGCONT: a frozen relay goes on.
    void thaw();
    // SIGKILL and wait, as a crash would end it; start() again brings it back on the same port.
    void kill();
    // Runs the relay with the current configuration until it exits; its exit code.
    [[nodiscard]] int runToExit();
    // zantrel-relay --check-config on the current configuration; its exit code, with what it
    // printed in stdoutText and stderrText.
    [[nodiscard]] int checkConfig(const QStringList &extraArguments = {});

    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/api/v1/ws")) const;
    [[nodiscard]] quint16 port() const { return m_port; }
    // Where /healthz and /metrics answer, when the "metrics" setting is given; 0 otherwise.
    [[nodiscard]] quint16 metricsPort() const { return m_metricsPort; }
    [[nodiscard]] qint64 processId() const { return m_process.processId(); }
    [[nodiscard]] const QSslCertificate &certificate() const { return m_certificate; }
    [[nodiscard]] QString filePath(const QString &name) const { return m_dir.filePath(name); }
    [[nodiscard]] QString databaseFile() const { return filePath(QStringLiteral("relay.sqlite3")); }
    [[nodiscard]] QString stderrText() const { return m_stderr; }
    [[nodiscard]] QString stdoutText() const { return m_stdout; }

private:
    void writeConfig() const;
    void collectOutput();

    QTemporaryDir m_dir;
    wire::Json m_config;
    QProcess m_process;
    QSslCertificate m_certificate;
    QString m_stderr;
    QString m_stdout;
    quint16 m_port = 0;
    quint16 m_metricsPort = 0;
};

} // namespace zantrel::test

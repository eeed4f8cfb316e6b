#pragma once

#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <csignal>

namespace zantrel::test {

// One start of the application (the test build that connects to the given relay) with the
// settings kept under a folder of the test's own, offscreen unless told to show itself in the
// desktop session it was started in, reporting what it shows.
class AppProcess
{
public:
    // Generous: the machine may be loaded, and a start loads the whole interface.
    static constexpr int startMs = 60000;

    enum class Screen { offscreen, session };

    AppProcess(const QString &program, const QString &settingsFolder, const QUrl &relay, const QStringList &arguments = {},
               Screen screen = Screen::offscreen, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(extra);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsFolder);
        if (screen == Screen::offscreen) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        environment.insert(QStringLiteral("ZANTREL_TEST_RELAY_URL"), relay.toString());
        environment.insert(QStringLiteral("ZANTREL_TEST_REPORT"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }
    ~AppProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(startMs);
        }
    }
    AppProcess(const AppProcess &) = delete;
    AppProcess &operator=(const AppProcess &) = delete;

    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] qint64 processId() const { return m_process.processId(); }
    // Waits for the process to end by itself; its exit code, or -1 when it did not end or crashed.
    [[nodiscard]] int exitCode()
    {
        if (!m_process.waitForFinished(startMs) || m_process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return m_process.exitCode();
    }
    // As a crash ends it: the lock and the socket stay behind.
    void crash()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(startMs);
    }
    // The lines it reported so far: what a user would see, each time it changed.
    [[nodiscard]] QStringList reports()
    {
        m_reports += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_reports.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QProcess m_process;
    QString m_reports;
};

} // namespace zantrel::test

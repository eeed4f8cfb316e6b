// The application as a process, started again and again the way a user does it: a second
// start with the same settings must not open a second connection with the same token.
#include "support/connection_harness.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <optional>

using namespace zantrel;
using namespace zantrel::test;

namespace {

// Generous: the machine may be loaded, and a start loads the whole interface.
constexpr int startMs = 60000;

// One start of the application with the settings kept under a folder of the test's own.
class AppProcess
{
public:
    AppProcess(const QString &settingsFolder, const QUrl &relay)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsFolder);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("ZANTREL_TEST_RELAY_URL"), relay.toString());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ZANTREL_SCRIPTED_APP), QStringList());
    }
    ~AppProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(startMs);
        }
    }
    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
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

private:
    QProcess m_process;
};

// True once the peer has answered the handshake of this many connections.
bool handshakes(const ScriptedPeer &peer, int count)
{
    return peer.connectionCount() == count && peer.framesOf(count - 1).size() == 1;
}

// A relay stand-in and the first copy, with settings of its own, connected to it.
struct FirstCopy {
    FirstCopy()
    {
        answerHandshakes(peer);
        process.emplace(settings.path(), peer.url());
    }
    [[nodiscard]] bool connected() const { return handshakes(peer, 1); }

    QTemporaryDir settings;
    ScriptedPeer peer;
    std::optional<AppProcess> process;
};

} // namespace

class SingleCopyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondStartHandsOverAndEnds()
    {
        FirstCopy first;
        QTRY_VERIFY_WITH_TIMEOUT(first.connected(), startMs);

        AppProcess second(first.settings.path(), first.peer.url());
        QCOMPARE(second.exitCode(), 0);
        AppProcess third(first.settings.path(), first.peer.url());
        QCOMPARE(third.exitCode(), 0);

        // Long enough for a second connection to show if one were made.
        QTest::qWait(2000);
        QVERIFY(first.process->isRunning());
        QCOMPARE(first.peer.connectionCount(), 1);
        QVERIFY(first.peer.socket(0).isValid());
    }

    void otherSettingsRunBeside()
    {
        FirstCopy first;
        QTRY_VERIFY_WITH_TIMEOUT(first.connected(), startMs);

        QTemporaryDir otherSettings;
        AppProcess other(otherSettings.path(), first.peer.url());
        QTRY_VERIFY_WITH_TIMEOUT(handshakes(first.peer, 2), startMs);
        QVERIFY(first.process->isRunning());
        QVERIFY(other.isRunning());
        QVERIFY(first.peer.socket(0).isValid());
    }

    void crashedCopyDoesNotBlockTheNextStart()
    {
        FirstCopy crashed;
        QTRY_VERIFY_WITH_TIMEOUT(crashed.connected(), startMs);
        crashed.process->crash();

        AppProcess next(crashed.settings.path(), crashed.peer.url());
        QTRY_VERIFY_WITH_TIMEOUT(handshakes(crashed.peer, 2), startMs);
        QVERIFY(next.isRunning());
        // And it is the one copy now: a further start hands over to it.
        AppProcess later(crashed.settings.path(), crashed.peer.url());
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(crashed.peer.connectionCount(), 2);
    }
};

QTEST_GUILESS_MAIN(SingleCopyTest)
#include "single_copy_test.moc"

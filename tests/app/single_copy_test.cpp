// The application as a process, started again and again the way a user does it: a second
// start with the same settings must not open a second connection with the same token.
#include "support/app_process.h"
#include "support/connection_harness.h"

#include <QTest>

#include <optional>

using namespace zantrel;
using namespace zantrel::test;

namespace {

constexpr int startMs = AppProcess::startMs;

// A start of the test build with the settings under this folder.
struct ScriptedAppProcess : AppProcess {
    ScriptedAppProcess(const QString &settingsFolder, const QUrl &relay)
        : AppProcess(QStringLiteral(ZANTREL_SCRIPTED_APP), settingsFolder, relay)
    {
    }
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
    std::optional<ScriptedAppProcess> process;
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

        ScriptedAppProcess second(first.settings.path(), first.peer.url());
        QCOMPARE(second.exitCode(), 0);
        ScriptedAppProcess third(first.settings.path(), first.peer.url());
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
        ScriptedAppProcess other(otherSettings.path(), first.peer.url());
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

        ScriptedAppProcess next(crashed.settings.path(), crashed.peer.url());
        QTRY_VERIFY_WITH_TIMEOUT(handshakes(crashed.peer, 2), startMs);
        QVERIFY(next.isRunning());
        // And it is the one copy now: a further start hands over to it.
        ScriptedAppProcess later(crashed.settings.path(), crashed.peer.url());
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(crashed.peer.connectionCount(), 2);
    }
};

QTEST_GUILESS_MAIN(SingleCopyTest)
#include "single_copy_test.moc"

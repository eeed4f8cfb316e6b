// A start at login (--background) after a session in each role: a receiver desk comes back
// minimised on its table, connected, in the mode it had; a source comes back to the role choice.
#include "app/router.h"
#include "core/platform/preference_store.h"
#include "support/app_process.h"
#include "support/connection_harness.h"
#include "support/receiver_seams.h"

#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using namespace zantrel::test;

class BackgroundStartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void comesBackInTheLastRole_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("shown");
        QTest::newRow("receiver") << QStringList{"receiverButton", "continueButton", "modeCardKeyboard"}
                                  << "route=/mode connected=1 window=minimised keyboardCard=selected";
        QTest::newRow("receiver, then back to the role choice")
            << QStringList{"receiverButton", "continueButton", "modeCardKeyboard", "backButton", "backButton"}
            << "route=/mode connected=1 window=minimised keyboardCard=selected";
        QTest::newRow("source") << QStringList{"receiverButton", "backButton", "sourceButton"}
                                << "route=/start connected=1 window=minimised keyboardCard=absent";
    }

    void comesBackInTheLastRole()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, shown);
        QTemporaryDir settings;
        {
            // The session before: the user's clicks, with the settings file the application uses.
            QmlAppHarness session;
            ReceiverSeams seams;
            seams.install(session);
            session.container.overrideWithValue(
                platform::preferenceStoreProvider,
                std::make_shared<platform::PreferenceStore>(settings.filePath(QStringLiteral("Zantrel/Zantrel.conf"))));
            session.load();
            session.publishConnected(deviceUid);
            for (const QString &button : clicks) {
                QTRY_VERIFY(session.find(button));
                session.click(button);
            }
            QTest::qWait(100);
        }

        ScriptedPeer relay;
        answerHandshakes(relay);
        AppProcess login(QStringLiteral(ZANTREL_SCRIPTED_APP), settings.path(), relay.url(), {QStringLiteral("--background")});
        QTRY_VERIFY2_WITH_TIMEOUT(login.reports().contains(shown), qPrintable(login.reports().join(u'\n')), AppProcess::startMs);
        // Minimised from its first frame, never shown in front of the user's work first.
        for (const QString &report : login.reports()) {
            QVERIFY2(report.contains(QStringLiteral("window=minimised")), qPrintable(report));
        }
    }

    // A desk that starts with the session before the relay (or the network) is up: once its
    // attempts ran out it keeps trying by itself, and is connected soon after the relay is.
    // Started by hand, it waits for «Повторить» as before.
    void aDeskStartedWithTheSessionReconnectsByItself_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("with the session") << QStringList{QStringLiteral("--background")} << true;
        QTest::newRow("by hand") << QStringList{} << false;
    }

    void aDeskStartedWithTheSessionReconnectsByItself()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, reconnects);
        QTemporaryDir settings;
        ScriptedPeer relay;
        // Down: every attempt is closed before its handshake.
        relay.onFrame = [](int, QWebSocket &socket, const QString &) { socket.close(); };
        QProcessEnvironment pauses;
        pauses.insert(QStringLiteral("ZANTREL_TEST_UNATTENDED_PAUSE_MS"), QStringLiteral("300"));
        AppProcess desk(QStringLiteral(ZANTREL_SCRIPTED_APP), settings.path(), relay.url(), arguments, AppProcess::Screen::offscreen,
                        pauses);
        QTRY_VERIFY_WITH_TIMEOUT(relay.connectionCount() >= 3, AppProcess::startMs);
        QTest::qWait(2000); // the attempts ran out; a few of the desk's pauses pass
        answerHandshakes(relay);
        if (reconnects) {
            QTRY_VERIFY2_WITH_TIMEOUT(desk.reports().join(u'\n').contains(QStringLiteral("connected=1")),
                                      qPrintable(desk.reports().join(u'\n')), 20000);
        } else {
            const int seen = relay.connectionCount();
            QTest::qWait(3000);
            QCOMPARE(relay.connectionCount(), seen);
            QVERIFY(!desk.reports().join(u'\n').contains(QStringLiteral("connected=1")));
        }
    }
};

QTEST_MAIN(BackgroundStartTest)
#include "background_start_test.moc"

// A desk started with the session on sway, run inside tests/support/wayland-lab/sway-headless.sh:
// the program the user is typing into keeps the focus, and keys typed afterwards still reach it.
// Sway neither minimises a window as it opens nor leaves a new one without the focus, so the
// desk must not open one at all until asked; here no tray is shown (no bar), as on a bare sway.
#include "app/last_role.h"
#include "app/router.h"
#include "core/platform/preference_store.h"
#include "support/app_process.h"
#include "support/connection_harness.h"
#include "support/wayland_lab.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using namespace zantrel::test;

namespace {

// The receiver's role kept in the settings, as a desk's earlier session leaves it.
void rememberReceiverRole(const QTemporaryDir &settings)
{
    Router router;
    rememberLastRole(router, std::make_shared<platform::PreferenceStore>(settings.filePath(QStringLiteral("Zantrel/Zantrel.conf"))));
    router.go(QStringLiteral("/mode"));
}

// Sway's windows, as its IPC lists them.
QString swayTree()
{
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    swaymsg.waitForFinished(AppProcess::startMs);
    return QString::fromUtf8(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).toJson(QJsonDocument::Compact));
}

[[nodiscard]] bool zantrelWindowInSway()
{
    return swayTree().contains(QStringLiteral("Zantrel"));
}

// "focus-in" or "focus-out": where the receiver's focus stands now.
QString lastFocusEvent()
{
    static const QRegularExpression focusEvent(QStringLiteral("focus-(in|out)"));
    QString last;
    for (auto match = focusEvent.globalMatch(labEvents(gtkReceiver)); match.hasNext();) {
        last = match.next().captured(0);
    }
    return last;
}

[[nodiscard]] bool typed(const QString &text)
{
    return QProcess::execute(QStringLiteral("wtype"), {text}) == 0;
}

} // namespace

class BackgroundStartSwayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(insideWaylandLab(), "run by sway-headless.sh"); }

    // Natively, and as an X11 client of XWayland, which sway would tile and focus the same way.
    void leavesTheFocusedProgramFocused_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("native Wayland") << "wayland";
        QTest::newRow("XWayland") << "xcb";
    }

    void leavesTheFocusedProgramFocused()
    {
        QFETCH(QString, platform);
        QTRY_VERIFY2_WITH_TIMEOUT(labEvents(gtkReceiver).contains(QStringLiteral("focus-in")), qPrintable(labEvents(gtkReceiver)),
                                  AppProcess::startMs);
        const qsizetype eventsBefore = labEvents(gtkReceiver).size();
        const qsizetype textBefore = labReceived(gtkReceiver).size();

        QTemporaryDir settings;
        rememberReceiverRole(settings);
        ScriptedPeer relay;
        answerHandshakes(relay);
        QProcessEnvironment screen;
        screen.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        AppProcess desk(QStringLiteral(ZANTREL_SCRIPTED_APP), settings.path(), relay.url(), {QStringLiteral("--background")},
                        AppProcess::Screen::session, screen);
        // Talking to the relay as the receiver (the lab has no keyring to keep its token in).
        QTRY_VERIFY_WITH_TIMEOUT(relay.connectionCount() >= 1, AppProcess::startMs);
        QTRY_VERIFY2_WITH_TIMEOUT(desk.reports().join(u'\n').contains(QStringLiteral("route=/mode")), qPrintable(desk.reports().join(u'\n')),
                                  AppProcess::startMs);
        QVERIFY2(!labEvents(gtkReceiver).mid(eventsBefore).contains(QStringLiteral("focus-out")), qPrintable(labEvents(gtkReceiver)));
        QVERIFY2(!zantrelWindowInSway(), qPrintable(swayTree()));
        for (const QString &report : desk.reports()) {
            QVERIFY2(report.contains(QStringLiteral("window=hidden")), qPrintable(report));
        }

        // wtype's keyboard joins the seat with a keymap of its own: GTK sees the focus leave
        // and come back at once, then the keys.
        QVERIFY(typed(QStringLiteral("after")));
        QTRY_COMPARE_WITH_TIMEOUT(labReceived(gtkReceiver).mid(textBefore), QStringLiteral("after"), AppProcess::startMs);
        // Its focus-in may be logged after the keys.
        QTRY_VERIFY2_WITH_TIMEOUT(lastFocusEvent() == QLatin1String("focus-in"), qPrintable(labEvents(gtkReceiver)),
                                  AppProcess::startMs);

        // Started again by the user, it comes up.
        AppProcess again(QStringLiteral(ZANTREL_SCRIPTED_APP), settings.path(), relay.url(), {}, AppProcess::Screen::session, screen);
        QCOMPARE(again.exitCode(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(zantrelWindowInSway(), qPrintable(swayTree()), AppProcess::startMs);
        QTRY_VERIFY2_WITH_TIMEOUT(lastFocusEvent() == QLatin1String("focus-out"), qPrintable(labEvents(gtkReceiver)), AppProcess::startMs);
        QVERIFY(desk.isRunning());
    }
};

QTEST_GUILESS_MAIN(BackgroundStartSwayTest)
#include "background_start_sway_test.moc"

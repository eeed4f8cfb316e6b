// A start at login (--background) after a session in each role: a receiver desk comes back
// on its table, connected, in the mode it had; a source comes back to the role choice. It never
// takes the focus: in the tray where the desktop shows one, else minimised.
#include "app/router.h"
#include "core/platform/preference_store.h"
#include "support/app_process.h"
#include "support/connection_harness.h"
#include "support/receiver_seams.h"
#include "support/status_notifier_host.h"

#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <optional>

#include <X11/Xlib.h>

using namespace zantrel;
using namespace zantrel::test;

namespace {

const QStringList receiverDesk{"receiverButton", "continueButton", "modeCardKeyboard"};

// The session before: the user's clicks, with the settings file the application uses.
void playSessionBefore(const QTemporaryDir &settings, const QStringList &clicks)
{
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

// The application on the test's X display.
QProcessEnvironment onX11()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// What it printed; none when it failed.
std::optional<QString> xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(AppProcess::startMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The application's main window on the X display, mapped or not ("" when there is none).
QString zantrelWindow(bool viewableOnly = false)
{
    QStringList arguments{QStringLiteral("search")};
    if (viewableOnly) {
        arguments << QStringLiteral("--onlyvisible");
    }
    const QString found = xdotool(arguments << QStringLiteral("--name") << QStringLiteral("^Zantrel$")).value_or(QString());
    return found.section(u'\n', 0, 0);
}

// What the X server says the window asks the window manager for at map.
QString windowHints(const QString &window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_HINTS")});
    xprop.waitForFinished(AppProcess::startMs);
    return QString::fromUtf8(xprop.readAllStandardOutput());
}

// As a window manager passes on the close button: WM_DELETE_WINDOW.
bool askToClose(const QString &window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display || window.isEmpty()) {
        return false;
    }
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window.toULong();
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, close.xclient.window, False, NoEventMask, &close) != 0;
    XCloseDisplay(display);
    return sent;
}

// A terminal the user is typing into, with the focus.
class FocusedTerminal
{
public:
    FocusedTerminal()
    {
        m_xterm.start(QStringLiteral("xterm"), {QStringLiteral("-T"), m_title});
        // Only a mapped window can take the focus.
        m_focused = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), m_title,
                             QStringLiteral("windowfocus"), QStringLiteral("--sync")})
                    && hasFocus();
    }
    ~FocusedTerminal()
    {
        m_xterm.kill();
        m_xterm.waitForFinished();
    }
    FocusedTerminal(const FocusedTerminal &) = delete;
    FocusedTerminal &operator=(const FocusedTerminal &) = delete;

    [[nodiscard]] bool focused() const { return m_focused; }
    [[nodiscard]] bool hasFocus() const
    {
        return xdotool({QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}) == m_title;
    }

private:
    QString m_title = QStringLiteral("zantrel-user-work-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    QProcess m_xterm;
    bool m_focused = false;
};

bool reported(AppProcess &process, const QString &seen)
{
    return process.reports().join(u'\n').contains(seen);
}

} // namespace

class BackgroundStartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void comesBackInTheLastRole_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("shown");
        QTest::newRow("receiver") << receiverDesk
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
        playSessionBefore(settings, clicks);

        ScriptedPeer relay;
        answerHandshakes(relay);
        AppProcess login(QStringLiteral(ZANTREL_SCRIPTED_APP), settings.path(), relay.url(), {QStringLiteral("--background")});
        QTRY_VERIFY2_WITH_TIMEOUT(login.reports().contains(shown), qPrintable(login.reports().join(u'\n')), AppProcess::startMs);
        // Minimised from its first frame, never shown in front of the user's work first.
        for (const QString &report : login.reports()) {
            QVERIFY2(report.contains(QStringLiteral("window=minimised")), qPrintable(report));
        }
    }

    // Where the desktop shows a tray the window is not shown at all: the icon brings it, and
    // its menu ends the application.
    void aDeskInTheTray_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("«Показать»") << "Показать" << "shown";
        QTest::newRow("a click on the icon") << "" << "shown";
        QTest::newRow("«Приостановить вывод»") << "Приостановить вывод" << "paused";
        QTest::newRow("«Выход»") << "Выход" << "ended";
    }

    void aDeskInTheTray()
    {
        QFETCH(QString, request);
        QFETCH(QString, outcome);
        QTemporaryDir settings;
        playSessionBefore(settings, receiverDesk);
        StatusNotifierHost panel;
        QVERIFY(panel.started());
        FocusedTerminal work;
        QVERIFY(work.focused());
        ScriptedPeer relay;
        answerHandshakes(relay);

        AppProcess desk(QStringLiteral(ZANTREL_SCRIPTED_APP), settings.path(), relay.url(), {QStringLiteral("--background")},
                        AppProcess::Screen::session, onX11());
        QTRY_VERIFY2_WITH_TIMEOUT(reported(desk, QStringLiteral("route=/mode connected=1 window=hidden")),
                                  qPrintable(desk.reports().join(u'\n')), AppProcess::startMs);
        QCOMPARE(panel.registeredItems().size(), 1);
        QVERIFY(zantrelWindow(true).isEmpty());
        QVERIFY(work.hasFocus());

        const QVariantMap item = panel.itemProperties();
        QCOMPARE(item.value(QStringLiteral("Title")).toString(), QStringLiteral("Zantrel"));
        QCOMPARE(item.value(QStringLiteral("IconName")).toString(), QStringLiteral("org.zantrel.Zantrel"));
        const auto icon = panel.itemIcon(QStringLiteral("IconPixmap"));
        QVERIFY(!icon.isEmpty());
        for (const StatusNotifierHost::IconImage &image : icon) {
            QVERIFY(image.width > 0 && image.pixels.size() == qsizetype(image.width) * image.height * 4);
            QVERIFY2(image.pixels.count('\0') < image.pixels.size(), "a blank icon");
        }
        QStringList labels;
        for (const StatusNotifierHost::MenuEntry &entry : panel.menu()) {
            labels << entry.properties.value(QStringLiteral("label")).toString();
        }
        labels.removeAll(QString());
        QCOMPARE(labels, (QStringList{QStringLiteral("Показать"), QStringLiteral("Приостановить вывод"), QStringLiteral("Выход")}));

        QVERIFY(request.isEmpty() ? panel.activate() : panel.click(request));
        if (outcome == QLatin1String("ended")) {
            QCOMPARE(desk.exitCode(), 0);
            return;
        }
        if (outcome == QLatin1String("paused")) {
            // Checked as the receiver's state says (desk_tray_test follows it there), still hidden.
            QTRY_COMPARE_WITH_TIMEOUT(panel.entry(request).value(QStringLiteral("toggle-state")).toInt(), 1, AppProcess::startMs);
            QVERIFY(desk.reports().constLast().contains(QStringLiteral("window=hidden")));
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(desk.reports().constLast().contains(QStringLiteral("window=shown")),
                                  qPrintable(desk.reports().join(u'\n')), AppProcess::startMs);
        QTRY_VERIFY_WITH_TIMEOUT(!zantrelWindow(true).isEmpty(), AppProcess::startMs);

        // Closed, it goes back to the tray and keeps receiving.
        QVERIFY(askToClose(zantrelWindow(true)));
        QTRY_VERIFY2_WITH_TIMEOUT(desk.reports().constLast().contains(QStringLiteral("connected=1 window=hidden")),
                                  qPrintable(desk.reports().join(u'\n')), AppProcess::startMs);
        QVERIFY(zantrelWindow(true).isEmpty());
        QVERIFY(desk.isRunning());
        QCOMPARE(panel.registeredItems().size(), 1);
    }

    // Without a tray, on X11: minimised from its first frame and the user's program keeps the
    // focus. Started by hand it shows itself.
    void withoutATrayOnX11_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("window");
        QTest::newRow("with the session") << QStringList{QStringLiteral("--background")} << "minimised";
        QTest::newRow("by hand") << QStringList{} << "shown";
    }

    void withoutATrayOnX11()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, window);
        QTemporaryDir settings;
        FocusedTerminal work;
        QVERIFY(work.focused());
        ScriptedPeer relay;
        answerHandshakes(relay);

        AppProcess desk(QStringLiteral(ZANTREL_SCRIPTED_APP), settings.path(), relay.url(), arguments, AppProcess::Screen::session,
                        onX11());
        QTRY_VERIFY2_WITH_TIMEOUT(reported(desk, QStringLiteral("connected=1 window=") + window), qPrintable(desk.reports().join(u'\n')),
                                  AppProcess::startMs);
        QTRY_VERIFY_WITH_TIMEOUT(!zantrelWindow().isEmpty(), AppProcess::startMs);
        if (window == QLatin1String("minimised")) {
            QVERIFY2(windowHints(zantrelWindow()).contains(QStringLiteral("Initial state is Iconic")), qPrintable(windowHints(zantrelWindow())));
            QVERIFY(work.hasFocus());
        } else {
            QVERIFY(!zantrelWindow(true).isEmpty());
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

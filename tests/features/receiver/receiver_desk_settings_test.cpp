// The desk's settings on the mode screen: the key after each code, remembered and handed to
// the keyboard output with each code, and the switch that starts the copy with the session.
#include "app/router.h"
#include "core/platform/autostart_entry.h"
#include "core/platform/preference_store.h"
#include "support/receiver_seams.h"

#include <QFile>
#include <QQuickStyle>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace zantrel;
using namespace zantrel::test;
using receiver::KeyAfterCode;

namespace {

// The mode screen, connected, with the receiver's seams and an autostart folder of its own.
struct ModeScreen {
    // The overrides are in place before load(), so that the screen and the receiver read the
    // test's own preferences and autostart folder from their first read on.
    explicit ModeScreen(const QString &autostartFolder, const QString &preferences)
    {
        seams.install(app);
        app.container.overrideWithValue(initialRouteProvider, QStringLiteral("/mode"));
        app.container.overrideWithValue(platform::preferenceStoreProvider, std::make_shared<platform::PreferenceStore>(preferences));
        app.container.overrideWithValue(platform::autostartEntryProvider,
                                        std::make_shared<platform::AutostartEntry>(autostartFolder, QStringList(),
                                                                                   QStringLiteral("/usr/bin/zantrel")));
        app.load();
        app.publishConnected(QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718"));
        QTRY_VERIFY(app.find(QStringLiteral("keyAfterCodePicker")));
        // Items are laid out during polish; waiting for it gives the clicks and keys that follow a
        // finished screen.
        QVERIFY(QQuickTest::qWaitForPolish(&app.window()));
    }
    [[nodiscard]] receiver::ReceiverOutputNotifier &receiver() { return *app.container.read(receiver::receiverOutputProvider); }
    // The switch is a QML item, so its state is read by property name.
    [[nodiscard]] bool switchIsOn() const { return app.find(QStringLiteral("autostartSwitch"))->property("checked").toBool(); }

    QmlAppHarness app;
    ReceiverSeams seams;
};

} // namespace

class ReceiverDeskSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Quick Controls takes its style before the first QML that imports it is loaded, so this
    // runs ahead of the cases.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    // Chosen with the keyboard as a user does; the next start shows and uses it.
    void theKeyAfterCodeIsChosenRememberedAndUsed()
    {
        QTemporaryDir folder;
        const QString preferences = folder.filePath(QStringLiteral("preferences.ini"));
        {
            ModeScreen screen(folder.filePath(QStringLiteral("autostart")), preferences);
            QCOMPARE(screen.app.find(QStringLiteral("keyAfterCodePicker"))->property("currentText").toString(), QStringLiteral("ничего"));
            // Key events go to the window's item with active focus, so the picker needs it first.
            screen.app.find(QStringLiteral("keyAfterCodePicker"))->forceActiveFocus();
            // From "ничего" two steps down reach Tab; one step would stop at another key.
            QTest::keyClick(&screen.app.window(), Qt::Key_Down);
            QTest::keyClick(&screen.app.window(), Qt::Key_Down);
            QTRY_COMPARE(screen.receiver().state().keyAfterCode(), KeyAfterCode::tab);
        }
        ModeScreen again(folder.filePath(QStringLiteral("autostart")), preferences);
        QTRY_COMPARE(again.app.find(QStringLiteral("keyAfterCodePicker"))->property("currentText").toString(), QStringLiteral("Tab"));
        // Nothing has saved an output mode in these preferences, so keyboard mode is chosen here
        // to have the code typed.
        again.receiver().selectMode(receiver::ReceiverOutputMode::keyboard);
        again.seams.send(QStringLiteral("m1"), QStringLiteral("4607001771234"));
        QTRY_COMPARE(again.seams.service->outputs.size(), size_t(1));
        QCOMPARE(again.seams.service->outputs.front().keyAfter, KeyAfterCode::tab);
    }

    void theSwitchWritesAndRemovesTheEntry()
    {
        QTemporaryDir folder;
        ModeScreen screen(folder.filePath(QStringLiteral("autostart")), folder.filePath(QStringLiteral("preferences.ini")));
        const QString entry = folder.filePath(QStringLiteral("autostart/org.zantrel.Zantrel.desktop"));
        QVERIFY(!screen.switchIsOn());

        screen.app.click(QStringLiteral("autostartSwitch"));
        // The file on the disk is the proof; the switch alone could show a change that was not
        // made.
        QTRY_VERIFY(QFile::exists(entry));
        QVERIFY(screen.switchIsOn());
        QCOMPARE(screen.app.textOf(QStringLiteral("autostartError")), QStringLiteral("<absent>"));

        // The second click goes the other way and has to delete the entry.
        screen.app.click(QStringLiteral("autostartSwitch"));
        QTRY_VERIFY(!QFile::exists(entry));
        QVERIFY(!screen.switchIsOn());
    }

    // A regular file where the autostart folder should be: the switch stays off and says why.
    void aFailedChangeIsShownAndTheSwitchTellsTheTruth()
    {
        QTemporaryDir folder;
        QFile blocker(folder.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // The name stays taken by the closed file, so the folder cannot be made when the switch is
        // clicked.
        blocker.close();
        ModeScreen screen(blocker.fileName(), folder.filePath(QStringLiteral("preferences.ini")));

        screen.app.click(QStringLiteral("autostartSwitch"));
        QTRY_VERIFY(screen.app.find(QStringLiteral("autostartError")));
        // Just the fixed beginning is compared; the reason after it is left open.
        QVERIFY(screen.app.textOf(QStringLiteral("autostartError")).startsWith(QStringLiteral("Не удалось изменить автозапуск: ")));
        // The click alone must not leave the switch on: it shows whether the entry exists, not
        // what was asked for.
        QVERIFY(!screen.switchIsOn());
    }
};

// This test opens a window and sends it keys and clicks, so it needs a GUI application, not the
// console one.
QTEST_MAIN(ReceiverDeskSettingsTest)
#include "receiver_desk_settings_test.moc"

// The tray's pauseEntry entry as a panel reads it: it pauses the receiver's output, is checked as the
// receiver's state says whoever changed it, and is there only while the receiver's role is.
#include "app/router.h"
#include "app/tray/desk_tray.h"
#include "support/qml_app_harness.h"
#include "support/receiver_seams.h"
#include "support/status_notifier_host.h"

#include <QTest>

using namespace zantrel;
using namespace zantrel::test;

namespace {

const QString pauseEntry = QStringLiteral("Приостановить вывод");
const QString deskConnection = QStringLiteral("desk");

} // namespace

class DeskTrayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pauseFollowsTheReceiver()
    {
        QmlAppHarness app;
        ReceiverSeams seams;
        seams.install(app);
        app.container.overrideWithValue(initialRouteProvider, QStringLiteral("/mode"));
        StatusNotifierHost panel;
        QVERIFY(panel.started());
        {
            DeskTray tray(QDBusConnection::connectToBus(QDBusConnection::SessionBus, deskConnection), app.container, [] {});
            QVERIFY(tray.publish());
            QTRY_COMPARE(panel.registeredItems().size(), 1);
            const auto receiver = app.container.read(receiver::receiverOutputProvider);
            const auto checked = [&panel] { return panel.entry(pauseEntry).value(QStringLiteral("toggle-state")).toInt(); };
            const auto enabled = [&panel] { return panel.entry(pauseEntry).value(QStringLiteral("enabled")).toBool(); };
            QCOMPARE(panel.entry(pauseEntry).value(QStringLiteral("toggle-type")).toString(), QStringLiteral("checkmark"));
            QCOMPARE(checked(), 0);
            QVERIFY(enabled());

            QVERIFY(panel.click(pauseEntry));
            QTRY_VERIFY(receiver->state().isOutputPaused());
            QCOMPARE(checked(), 1);
            // Resumed on the mode screen.
            receiver->setOutputPaused(false);
            QCOMPARE(checked(), 0);
            receiver->setOutputPaused(true);
            QCOMPARE(checked(), 1);

            // A source: nothing to pauseEntry, and a click changes nothing.
            app.container.read(routerProvider)->go(QStringLiteral("/start"));
            QVERIFY(!enabled());
            QVERIFY(panel.click(pauseEntry));
            QTest::qWait(100);
            QVERIFY(receiver->state().isOutputPaused());
            app.container.read(routerProvider)->go(QStringLiteral("/mode"));
            QVERIFY(enabled());
            QCOMPARE(checked(), 1);
        }
        QDBusConnection::disconnectFromBus(deskConnection);
    }
};

QTEST_MAIN(DeskTrayTest)
#include "desk_tray_test.moc"

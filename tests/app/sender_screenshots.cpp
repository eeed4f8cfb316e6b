/*
 * Walks one application, connected to a scripted relay peer, through the target and scanner
 * screens and saves a picture of each state on the way. The steps depend on their order: the
 * recent list put into the preference store gives a receiver to click, that choice leads to the
 * scanner, and the frames the peer has recorded supply the ids for the results sent back. The
 * script object is shared with the peer, so changing its delay between steps changes how later
 * sends are answered.
 */
#include "app/router.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/target_uid_provider.h"
#include "screenshot_scenes.h"
#include "support/relay_qml_app.h"
#include "support/send_script.h"

#include <QTest>

namespace zantrel::test {

void shootSender(const QDir &directory)
{
    const QString receiver = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    auto script = std::make_shared<SendScript>();
    using namespace std::chrono_literals;
    RelayQmlApp relay(ConnectionTimeouts{2s, 1s, 1500ms, 200ms}); // time to show the waiting state
    QmlAppHarness &app = relay.app;
    answerSends(relay.peer, script);
    app.load();
    QTRY_VERIFY(app.context.connected());
    Router &router = *app.container.read(routerProvider);

    router.go(QStringLiteral("/target"));
    saveScreenshot(app, directory, QStringLiteral("target-first-start"));
    app.click(QStringLiteral("continueButton"));
    saveScreenshot(app, directory, QStringLiteral("target-empty-error"));
    app.click(QStringLiteral("scanQrButton"));
    saveScreenshot(app, directory, QStringLiteral("target-camera-notice"));
    // The snack bar has to be gone before the next steps, or it would still lie over their
    // pictures.
    QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("snackBarText")), 6000);

    app.container.read(platform::preferenceStoreProvider)
        ->setTextList(RecentTargetUidsRepository::preferenceKey,
                      {receiver, QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"), QStringLiteral("cccccccc-0000-4000-8000-000000000003"),
                       QStringLiteral("dddddddd-0000-4000-8000-000000000004")});
    // The store was written behind the provider's back, so a list it has already read must be
    // dropped before the screen is entered again.
    app.container.invalidate(recentTargetUidsProvider);
    router.go(QStringLiteral("/start"));
    router.go(QStringLiteral("/target"));
    app.type(QStringLiteral("uidFieldInput"), QStringLiteral("not-a-uid"));
    QTest::keyClick(&app.window(), Qt::Key_Return);
    saveScreenshot(app, directory, QStringLiteral("target-recent-invalid"));

    app.click(QStringLiteral("recentUid0"));
    app.find(QStringLiteral("uidFieldInput"))->forceActiveFocus();
    QTest::keyClick(&app.window(), Qt::Key_Return);
    saveScreenshot(app, directory, QStringLiteral("scanner-ready"));

    app.click(QStringLiteral("sendButton"));
    saveScreenshot(app, directory, QStringLiteral("scanner-empty-error"));

    // 100 s is far beyond the 1.8 s waited below, so no answer arrives while the sending and
    // failed states are pictured.
    script->delayMs = 100000;
    app.type(QStringLiteral("codeFieldInput"), QStringLiteral("4607025392408"));
    // Sending on Enter is still off here, so this key sends nothing; the count of six further down
    // relies on that.
    QTest::keyClick(&app.window(), Qt::Key_Return);
    app.type(QStringLiteral("codeFieldInput"), QStringLiteral("LOT 2024-11"));
    app.click(QStringLiteral("sendButton"));
    QTest::qWait(300);
    // Grabbed directly because saveScreenshot() first waits 600 ms, which would eat into the
    // acknowledgement wait. The window still has its size from the picture before.
    app.window().grabWindow().save(directory.filePath(QStringLiteral("scanner-sending.png")));

    QTest::qWait(1500); // the acknowledgement wait has run out
    saveScreenshot(app, directory, QStringLiteral("scanner-failed"));

    script->delayMs = 0;
    app.click(QStringLiteral("sendButton"));
    saveScreenshot(app, directory, QStringLiteral("scanner-delivered"));

    // Scans sent by Enter, and what the receiver made of each.
    app.click(QStringLiteral("sendOnEnterSwitch"));
    const QStringList scans{QStringLiteral("0104607012345678215Жук-42"), QStringLiteral("4607025392408"),
                            QStringLiteral("(01)04607012345685(21)XY7"), QStringLiteral("ПАРТИЯ-2026/12 #3")};
    for (const QString &scan : scans) {
        app.type(QStringLiteral("codeFieldInput"), scan);
        QTest::keyClick(&app.window(), Qt::Key_Return);
    }
    // Two sends by button, the failed one and its repeat, plus the four scans make six.
    QTRY_COMPARE(relay.peer.framesOf(0).filter(QStringLiteral("relay.send")).size(), 6);
    // Skips the two button sends, so sent[0] to sent[3] belong to the four scans in order.
    const QStringList sent = relay.peer.framesOf(0).filter(QStringLiteral("relay.send")).mid(2);
    // Three results for four scans: the last one stays without a word from the receiver. The empty
    // ids are filled in below.
    const std::vector<wire::Json> told{
        {{"id", ""}, {"outcome", "typed"}},
        {{"id", ""}, {"outcome", "failed"}, {"reason", "Не удалось вывести QR-код: окно Zantrel в фокусе"}},
        {{"id", ""}, {"outcome", "typed"}},
    };
    for (std::size_t i = 0; i < told.size(); ++i) {
        wire::Json result = told[i];
        // The result must carry the id the application itself gave the send, which is known only
        // from the recorded frame.
        result["id"] = wire::Json::parse(sent[int(i)].toStdString())["id"];
        relay.peer.socket(0).sendTextMessage(QString::fromStdString(
            wire::Json{{"type", "relay.message"}, {"id", "r" + std::to_string(i)}, {"from", receiver.toStdString()},
                        {"payload", {{"output_result", result}}}}.dump()));
    }
    QTest::qWait(300);
    saveScreenshot(app, directory, QStringLiteral("scanner-send-list"));
    app.click(QStringLiteral("sendOnEnterSwitch"));

    // Drops the chosen receiver, so that the scanner can be shown without one.
    app.container.invalidate(targetUidProvider);
    router.go(QStringLiteral("/target"));
    router.go(QStringLiteral("/scanner"));
    app.type(QStringLiteral("codeFieldInput"), QStringLiteral("code"));
    app.click(QStringLiteral("sendButton"));
    saveScreenshot(app, directory, QStringLiteral("scanner-no-receiver"));
}

} // namespace zantrel::test

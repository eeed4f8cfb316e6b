/*
 * Runs the real QML pages for choosing a receiver and sending codes, using key and mouse events,
 * against a scripted relay peer. A Fixture prepares the script, the notice times and any stored
 * receivers, loads the application, and show() then opens a route once the connection stands.
 * Tests act on items found by name and check three sides: what the page shows, what the router and
 * providers hold, and which frames reached the peer. The selected receiver and the stored
 * preferences link the two pages, so many tests set these directly instead of walking through the
 * first page.
 */
#include "app/router.h"
#include "core/wire/frame_decoding.h"
#include "core/platform/preference_store.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/scanner_screen_model.h"
#include "features/sender/sender_timings.h"
#include "features/sender/target_uid_provider.h"
#include "support/relay_qml_app.h"
#include "support/sample_uids.h"
#include "support/send_script.h"

#include <QQuickStyle>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace zantrel;
using namespace zantrel::test;
using namespace zantrel::test::sample_uids;
using namespace std::chrono_literals;

namespace {

// The application connected to a scripted relay, shown at a route.
struct Fixture {
    // Shared with the peer, so a test can change the answer or its delay at any time before the
    // next send.
    std::shared_ptr<SendScript> script = std::make_shared<SendScript>();
    // Acknowledgements may take a while here: the peer answers sends after a scripted delay.
    RelayQmlApp relay{ConnectionTimeouts{2000ms, 300ms, 3000ms, 200ms}};
    // Only a shorter name for a part of relay, so it has to be declared after it.
    QmlAppHarness &app = relay.app;

    // Everything the pages may read while starting is set before load(). Without stored receivers
    // the key is not written at all, which is the state of a first start.
    explicit Fixture(const QStringList &storedRecent = {})
    {
        answerSends(relay.peer, script);
        // Long enough a notice that a busy machine still sees it.
        app.container.overrideWithValue(senderTimingsProvider, SenderTimings{1500ms, 300ms});
        if (!storedRecent.isEmpty()) {
            preferences().setTextList(RecentTargetUidsRepository::preferenceKey, storedRecent);
        }
        app.load();
    }

    platform::PreferenceStore &preferences() { return *app.container.read(platform::preferenceStoreProvider); }
    Router &router() { return *app.container.read(routerProvider); }

    // Goes to the route once connected.
    void show(const QString &path)
    {
        // Without a connection the application shows its status screen, so the route is asked for
        // afterwards.
        QTRY_VERIFY(app.context.connected());
        router().go(path);
        // Waits for a page title and nothing more. Items that depend on loaded data, such as the
        // recent receivers, may come later and need their own wait.
        QTRY_VERIFY(app.find(QStringLiteral("pageTitle")));
    }

    // A field's parts share a base name: "codeField" gives "codeFieldInput" here, and the tests
    // find "uidFieldMessage" and "uidFieldOutline" the same way.
    QQuickItem *input(const QString &field) { return app.find(field + QStringLiteral("Input")); }

    // A keyboard-wedge scanner: keys to whatever has the focus, fast, then Enter.
    void scan(const QString &code)
    {
        // With an empty code no keys are sent before it, so scan(QString()) is a lone Enter.
        keys(code);
        QTest::sendKeyEvent(QTest::Click, &app.window(), Qt::Key_Return, QStringLiteral("\r"), Qt::NoModifier);
    }

    // The events go to the window, which passes them to the item with the focus, so a wrong focus
    // makes a test fail. The key is worked out from the low eight bits of the character: use this
    // for ASCII text.
    void keys(const QString &text)
    {
        for (const QChar ch : text) {
            QTest::sendKeyEvent(QTest::Click, &app.window(), QTest::asciiToKey(char(ch.unicode())), QString(ch), Qt::NoModifier);
        }
    }

    // Reads the first connection alone, in the order the frames came. Codes sent after a
    // reconnection would not appear here.
    [[nodiscard]] QStringList sentCodes()
    {
        QStringList codes;
        for (const QString &frame : relay.peer.framesOf(0).filter(QStringLiteral("relay.send"))) {
            codes << wire::jsonText(wire::Json::parse(frame.toStdString())["payload"]["qr_code"]);
        }
        return codes;
    }

    void type(const QString &field, const QString &text) { app.type(field + QStringLiteral("Input"), text); }
    [[nodiscard]] QString fieldText(const QString &field) { return app.textOf(field + QStringLiteral("Input")); }
    // False for a missing item too, so a negated check does not prove that the item is there. An
    // item inside a disabled parent also counts as disabled.
    [[nodiscard]] bool enabled(const QString &name) { return app.find(name) && app.find(name)->isEnabled(); }
};

} // namespace

// Each test builds its own Fixture, so selections, preferences and connections do not carry over
// from one to the next.
class SenderScreensTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The style has to be chosen before the first QML file using Qt Quick Controls is loaded; this
    // slot runs before the first test.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void firstStartAsksForAUid()
    {
        Fixture fixture;
        fixture.show(QStringLiteral("/target"));
        QCOMPARE(fixture.app.textOf("pageTitle"), QStringLiteral("Источник"));
        QVERIFY(!fixture.app.find("recentUids"));
        QCOMPARE(fixture.fieldText("uidField"), QString());
        QCOMPARE(fixture.app.textOf("uidFieldMessage"), QStringLiteral("UUID из QR-кода устройства-приёмника"));

        // Pressing the button is what validates: the hint turns into an error and the page stays.
        fixture.app.click("continueButton");
        QCOMPARE(fixture.app.textOf("uidFieldMessage"), QStringLiteral("Введите UID устройства-получателя"));
        QCOMPARE(fixture.router().location(), QStringLiteral("/target"));

        fixture.type("uidField", QStringLiteral("not-a-uid"));
        QCOMPARE(fixture.app.textOf("uidFieldMessage"), QStringLiteral("Введите UID устройства-получателя")); // typing does not validate
        // Enter in the field validates just as the button does, now with the message for text that
        // is not a UUID.
        QTest::keyClick(&fixture.app.window(), Qt::Key_Return);
        QCOMPARE(fixture.app.textOf("uidFieldMessage"), QStringLiteral("UID должен быть корректным UUID"));
        // A refused text never becomes the selection.
        QCOMPARE(fixture.app.container.read(targetUidProvider)->state(), std::nullopt);

        fixture.app.click("backButton");
        QCOMPARE(fixture.router().location(), QStringLiteral("/start"));
    }

    void enterSelectsTheTrimmedUidKeepingItsCase()
    {
        Fixture fixture;
        fixture.show(QStringLiteral("/target"));
        // Upper case on purpose: a UID normalised to lower case along the way would fail the
        // comparisons below.
        const QString upper = a.toUpper();
        fixture.type("uidField", QStringLiteral("  ") + upper + QStringLiteral(" "));
        QTest::keyClick(&fixture.app.window(), Qt::Key_Return);
        // Compared without waiting: selecting and changing the route both happen while the key
        // press is handled.
        QCOMPARE(fixture.app.container.read(targetUidProvider)->state(), upper);
        QCOMPARE(fixture.router().location(), QStringLiteral("/scanner"));
        QTRY_COMPARE(fixture.app.textOf("receiverLine"), "UID получателя: " + upper);

        fixture.app.click("backButton");
        QTRY_COMPARE(fixture.router().location(), QStringLiteral("/target"));
        QTRY_COMPARE(fixture.fieldText("uidField"), upper); // filled from the selection
    }

    // Where inside the outline a click lands: the fraction of its width and height.
    void aClickAnywhereInsideTheOutlineFocusesTheField_data()
    {
        QTest::addColumn<qreal>("across");
        QTest::addColumn<qreal>("down");
        QTest::addColumn<QString>("cursor");
        // "inside" stands for a cursor strictly between the two ends of the text, "start" and
        // "end" for the ends themselves. With 0.5 and 0.95 the click lands halfway across, in the
        // lowest twentieth of the outline.
        QTest::newRow("middle of the line") << 0.5 << 0.5 << "inside";
        QTest::newRow("bottom of the input line") << 0.5 << 0.7 << "inside";
        QTest::newRow("bottom margin") << 0.5 << 0.95 << "inside";
        QTest::newRow("top margin") << 0.5 << 0.05 << "inside";
        QTest::newRow("over the leading icon") << 0.02 << 0.5 << "start";
        QTest::newRow("right of the text") << 0.98 << 0.8 << "end";
    }

    void aClickAnywhereInsideTheOutlineFocusesTheField()
    {
        QFETCH(qreal, across);
        QFETCH(qreal, down);
        QFETCH(QString, cursor);
        Fixture fixture({a, b, c, d}); // four recent receivers: the field sits low on the card
        fixture.show(QStringLiteral("/target"));
        QTRY_VERIFY(fixture.app.find("recentUid3"));
        fixture.type("uidField", a);
        QQuickItem *input = fixture.input("uidField");
        // Puts the cursor where the click must not leave it: at the start when the end is
        // expected, otherwise at the end. A click that gave the focus but did not move the cursor
        // would then fail.
        input->setProperty("cursorPosition", cursor == QLatin1String("end") ? 0 : int(a.size()));
        // Typing gave the field the focus, so it is taken away again; only the click can bring it
        // back.
        fixture.app.find("continueButton")->forceActiveFocus();
        QVERIFY(!input->hasActiveFocus());
        // Layouts are settled during polish. Without this wait the outline's position could still
        // be an old one and the click would miss.
        QVERIFY(QQuickTest::qWaitForPolish(&fixture.app.window()));

        QQuickItem *outline = fixture.app.find("uidFieldOutline");
        const QPointF point = outline->mapToScene(QPointF(outline->width() * across, outline->height() * down));
        // A point outside the window would make the click meaningless, so this fails early with
        // the real cause.
        QVERIFY(QRectF(QPointF(0, 0), fixture.app.window().size()).contains(point)); // in view
        QTest::mouseClick(&fixture.app.window(), Qt::LeftButton, {}, point.toPoint());
        QTRY_VERIFY(input->hasActiveFocus());
        const int position = input->property("cursorPosition").toInt();
        if (cursor == QLatin1String("start")) {
            QCOMPARE(position, 0);
        } else if (cursor == QLatin1String("end")) {
            QCOMPARE(position, int(a.size()));
        } else {
            QVERIFY2(position > 0 && position < a.size(), qPrintable(QString::number(position)));
        }
        // Typing goes where the click put the cursor.
        QTest::keyClick(&fixture.app.window(), Qt::Key_X);
        // Finds the first x, which is the typed one as long as the text in the field has none of
        // its own.
        QCOMPARE(fixture.fieldText("uidField").indexOf(QLatin1Char('x')), position);
    }

    void continueStaysInViewWithFourRecentReceivers()
    {
        Fixture fixture({a, b, c, d});
        fixture.show(QStringLiteral("/target"));
        QTRY_VERIFY(fixture.app.find("recentUid3"));
        QVERIFY(QQuickTest::qWaitForPolish(&fixture.app.window()));
        // The check below depends on the height of the window, so the size it was meant for is
        // fixed first.
        QCOMPARE(fixture.app.window().size(), QSize(1024, 720));
        QQuickItem *button = fixture.app.find("continueButton");
        const QRectF area = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        QQuickItem *footer = fixture.app.find("footer");
        // Both edges are in scene coordinates: the button's lower edge may touch the footer's
        // upper edge but not pass it.
        QVERIFY2(area.bottom() <= footer->mapToScene(QPointF(0, 0)).y(), qPrintable(QString::number(area.bottom())));
    }

    void recentReceiversFillTheField()
    {
        // Stored by older runs, or by hand: invalid entries are skipped, only four are shown.
        Fixture fixture({c, QStringLiteral("garbage"), e, d, b, a});
        fixture.show(QStringLiteral("/target"));
        QTRY_VERIFY(fixture.app.find("recentUids"));
        // The limit counts valid entries: of the six stored, "garbage" is skipped, the next four
        // keep their stored order, and the fifth valid one, a, is left out.
        const QStringList expected{c, e, d, b};
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(fixture.app.textOf(QStringLiteral("recentUid%1").arg(i)), expected[i]);
        }
        QVERIFY(!fixture.app.find("recentUid4"));

        fixture.app.click("recentUid1");
        QCOMPARE(fixture.fieldText("uidField"), e);
        // Choosing from the list brings no error with it: the message is still the hint.
        QCOMPARE(fixture.app.textOf("uidFieldMessage"), QStringLiteral("UUID из QR-кода устройства-приёмника"));
        QCOMPARE(fixture.router().location(), QStringLiteral("/target")); // not selected yet
        QCOMPARE(fixture.app.container.read(targetUidProvider)->state(), std::nullopt);
    }

    void cameraNoticesQueueUp_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("notice");
        QTest::newRow("target") << "/target" << "scanQrButton"
                                << "Сканирование камерой пока недоступно на Windows и Linux. Введите UID получателя вручную.";
        QTest::newRow("scanner") << "/scanner" << "cameraButton"
                                 << "Сканирование камерой пока недоступно на Windows и Linux. Введите содержимое кода вручную.";
    }

    void cameraNoticesQueueUp()
    {
        QFETCH(QString, route);
        QFETCH(QString, button);
        QFETCH(QString, notice);
        Fixture fixture;
        fixture.show(route);
        fixture.app.click(button);
        fixture.app.click(button);
        QCOMPARE(fixture.app.textOf("snackBarText"), notice);
        QObject *queue = fixture.app.find("snackBars");
        QVERIFY(queue);
        // The first click's notice is showing and does not count as waiting; the second click's is
        // the one in the queue.
        QCOMPARE(queue->property("waitingCount").toInt(), 1);
        // Falls to 0 when the first notice ends and the second takes its place. The fixture's 300
        // ms per notice keeps this short.
        QTRY_COMPARE(queue->property("waitingCount").toInt(), 0);
        QVERIFY(fixture.app.find("snackBarText")); // the second one
        QTRY_VERIFY(!fixture.app.find("snackBarText"));
    }

    void sendingDisablesThePageUntilDelivered()
    {
        Fixture fixture;
        // Holds the acknowledgement back long enough to look at the page while it is sending.
        fixture.script->delayMs = 300;
        // Selecting through the provider skips the first page.
        fixture.app.container.read(targetUidProvider)->select(b);
        fixture.show(QStringLiteral("/scanner"));

        // A scanner that ends with Enter: the line break stays in the field, nothing is sent.
        fixture.type("codeField", QStringLiteral("ABC-123"));
        QTest::keyClick(&fixture.app.window(), Qt::Key_Return);
        QCOMPARE(fixture.fieldText("codeField"), QStringLiteral("ABC-123\n"));
        QCOMPARE(fixture.relay.peer.framesOf(0).filter(QStringLiteral("relay.send")).size(), 0);

        fixture.app.click("sendButton");
        // Read straight after the click: the page switches to its waiting state without another
        // turn of the event loop.
        QCOMPARE(fixture.app.textOf("sendButton"), QStringLiteral("Ждём подтверждение…"));
        QVERIFY(!fixture.enabled("sendButton"));
        QVERIFY(!fixture.enabled("cameraButton"));
        QVERIFY(!fixture.enabled("codeFieldInput"));
        // Leaving stays possible during a delivery; leavingDuringADeliveryStillRemembers() covers
        // what happens then.
        QVERIFY(fixture.enabled("backButton"));

        QTRY_VERIFY(fixture.app.find("deliveredText"));
        QCOMPARE(fixture.app.textOf("sendButton"), QStringLiteral("Отправить"));
        QVERIFY(fixture.enabled("codeFieldInput"));
        QCOMPARE(fixture.fieldText("codeField"), QString());
        QVERIFY(!fixture.app.find("errorLine"));
        // The notice goes by itself after the fixture's 1500 ms.
        QTRY_VERIFY(!fixture.app.find("deliveredText"));

        fixture.app.click("backButton");
        // The list was empty when the test began, so it can show here only if the delivery stored
        // the receiver and the page then read the list afresh.
        QTRY_VERIFY(fixture.app.find("recentUids"));
        QCOMPARE(fixture.app.textOf("recentUid0"), b);
    }

    void leavingDuringADeliveryStillRemembers()
    {
        Fixture fixture;
        fixture.script->delayMs = 300;
        // Starts on the first page so that the empty recent list has already been read before the
        // delivery changes the stored one.
        fixture.show(QStringLiteral("/target"));
        fixture.type("uidField", b);
        fixture.app.click("continueButton");
        QTRY_VERIFY(fixture.input("codeField"));
        fixture.type("codeField", QStringLiteral("code"));
        fixture.app.click("sendButton");
        QCOMPARE(fixture.app.textOf("sendButton"), QStringLiteral("Ждём подтверждение…"));
        // The acknowledgement is still 300 ms away at most, so the page is left in the middle of
        // the delivery.
        fixture.app.click("backButton");
        QTRY_COMPARE(fixture.router().location(), QStringLiteral("/target"));

        // Asks the store and not the page, since the two are expected to differ at the end of this
        // test.
        auto recent = [&] { return fixture.preferences().textList(RecentTargetUidsRepository::preferenceKey).value_or(QStringList()); };
        QTRY_COMPARE(recent(), QStringList({b}));
        // Time for a late reload to show itself before its absence is checked.
        QTest::qWait(100);
        QVERIFY(!fixture.app.find("recentUids")); // not reloaded by a screen that is gone
    }

    void aLostConnectionGivesAFreshPage()
    {
        Fixture fixture;
        // The relay answers the send by closing the connection, so the code is never acknowledged.
        fixture.script->answer = SendScript::Answer::dropConnection;
        fixture.app.container.read(targetUidProvider)->select(b);
        fixture.show(QStringLiteral("/scanner"));
        // One drop reconnects at once: the status screen may come and go between two polls, so
        // its coming is recorded as it happens.
        bool leftForTheStatusScreen = false;
        QObject::connect(&fixture.app.context, &AppContext::connectionChanged, &fixture.app.context,
                         [&] { leftForTheStatusScreen = leftForTheStatusScreen || !fixture.app.context.connected(); });
        fixture.type("codeField", QStringLiteral("code"));
        fixture.app.click("sendButton");
        QTRY_VERIFY(leftForTheStatusScreen);

        // Back to ordinary answers, so that the new connection is not dropped as well.
        fixture.script->answer = SendScript::Answer::deliver;
        QTRY_VERIFY(fixture.input("codeField"));
        // An ordinary failure keeps the code for another try; here the page is a new one and its
        // field is empty.
        QCOMPARE(fixture.fieldText("codeField"), QString());
        QCOMPARE(fixture.app.textOf("sendButton"), QStringLiteral("Отправить"));
        QTest::qWait(400); // past the old wait's time-out
        QVERIFY(!fixture.app.find("errorLine"));
        QVERIFY(!fixture.app.find("deliveredText"));
    }

    // Arriving at the screen, and after each send, a scan goes into the field: no click first.
    void theCodeFieldHasTheFocusOnArrivalAndAfterEachSend()
    {
        Fixture fixture;
        fixture.script->delayMs = 200;
        fixture.app.container.read(targetUidProvider)->select(b);
        fixture.show(QStringLiteral("/scanner"));
        QTRY_VERIFY(fixture.input("codeField")->hasActiveFocus());
        fixture.scan(QStringLiteral("ABC-0001"));
        QCOMPARE(fixture.fieldText("codeField"), QStringLiteral("ABC-0001\n")); // Enter is a line break by default

        fixture.app.click("sendButton");
        QTRY_VERIFY(fixture.app.find("deliveredText"));
        // The click on the button and the disabled field both stand in the way of the focus, so
        // the page has to give it back once the field is open again.
        QTRY_VERIFY(fixture.input("codeField")->hasActiveFocus());
        fixture.scan(QStringLiteral("ABC-0002"));
        QCOMPARE(fixture.fieldText("codeField"), QStringLiteral("ABC-0002\n"));
        // Sent without the line break that the field held, as the code is trimmed. The second code
        // is still waiting in the field, because Enter does not send here.
        QCOMPARE(fixture.sentCodes(), QStringList({"ABC-0001"}));
    }

    // Ten scans, each ending with Enter, faster than the relay acknowledges them: each is its
    // own code, in order, none merged and none lost, and the list shows each one's outcome.
    void withSendOnEnterScansQueueAndGoOneByOne()
    {
        Fixture fixture;
        // Ten scans are typed far faster than ten answers at 60 ms each, so a queue must build up.
        fixture.script->delayMs = 60;
        fixture.app.container.read(targetUidProvider)->select(b);
        fixture.show(QStringLiteral("/scanner"));
        fixture.app.click("sendOnEnterSwitch");
        // The click on the switch must not keep the focus, or the first scan would go nowhere.
        QTRY_VERIFY(fixture.input("codeField")->hasActiveFocus());
        // The choice is stored as text at once, so a later visit to the page can start with it.
        QCOMPARE(fixture.preferences().text(ScannerScreenModel::sendOnEnterKey), QStringLiteral("true"));

        QStringList scans;
        for (int i = 0; i < 10; ++i) {
            // Pads the number to four digits: 7 gives "ABC-0007". Distinct codes make a lost,
            // doubled or swapped scan visible in the comparison.
            scans << QStringLiteral("ABC-%1").arg(i, 4, 10, QLatin1Char('0'));
            fixture.scan(scans.back());
            QVERIFY(fixture.enabled("codeFieldInput")); // open for the next scan while sending
        }
        // Each Enter took its code out of the field, even while earlier ones were still
        // unanswered.
        QCOMPARE(fixture.fieldText("codeField"), QString());
        // Compares the whole list, which checks order and number together. The longer limit leaves
        // room for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.sentCodes(), scans, 10000);
        for (int i = 0; i < 10; ++i) {
            const QString row = QStringLiteral("sentCode%1").arg(i);
            QTRY_VERIFY(fixture.app.find(row));
            // Newest first.
            QCOMPARE(fixture.app.find(row)->property("code").toString(), scans[9 - i]);
            QTRY_COMPARE(fixture.app.find(row)->property("statusText").toString(), QStringLiteral("Доставлено"));
        }
        QVERIFY(fixture.input("codeField")->hasActiveFocus());

        // Shift+Enter still breaks the line; a lone Enter on an empty field sends nothing.
        fixture.type("codeField", QStringLiteral("A"));
        QTest::sendKeyEvent(QTest::Click, &fixture.app.window(), Qt::Key_Return, QStringLiteral("\r"), Qt::ShiftModifier);
        fixture.scan(QStringLiteral("B"));
        fixture.scan(QString());
        // Ten scans and the two-line code make eleven. A frame from the lone Enter would be the
        // twelfth, and the short wait below gives it time to arrive.
        QTRY_COMPARE(fixture.sentCodes().size(), 11);
        QTest::qWait(100);
        QCOMPARE(fixture.sentCodes().back(), QStringLiteral("A\nB"));
        QCOMPARE(fixture.sentCodes().size(), 11);
    }

    // A wedge scanner sends a marking code's GS as Ctrl+]; whatever text the layout makes of that
    // key, the code goes with the GS itself, and the list shows it as a "GS" tag.
    void aScannedGsGoesWithTheCode_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        // In the first row both key and text point to the GS, in the second the key alone, in the
        // third the text alone. Looking at just one of the two would fail a row.
        QTest::newRow("us layout: the control character") << int(Qt::Key_BracketRight) << QStringLiteral("\u001D");
        QTest::newRow("ru layout: the key's own letter") << int(Qt::Key_BracketRight) << QStringLiteral("ъ");
        QTest::newRow("unknown key, the control character") << int(Qt::Key_unknown) << QStringLiteral("\u001D");
    }

    void aScannedGsGoesWithTheCode()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        Fixture fixture;
        fixture.app.container.read(targetUidProvider)->select(b);
        // Stored before the page opens, so it starts with sending on Enter and the switch need not
        // be clicked.
        fixture.preferences().setText(ScannerScreenModel::sendOnEnterKey, QStringLiteral("true"));
        fixture.show(QStringLiteral("/scanner"));
        QTRY_VERIFY(fixture.input("codeField")->hasActiveFocus());
        const QStringList fields{QStringLiteral("0104600439931256215Nt3vh"), QStringLiteral("91EE06"), QStringLiteral("92abc")};
        for (const QString &field : fields) {
            // The separator goes between the fields, so it is pressed before each one but the
            // first.
            if (field != fields.front()) {
                QTest::sendKeyEvent(QTest::Click, &fixture.app.window(), Qt::Key(key), text, Qt::ControlModifier);
            }
            fixture.keys(field);
        }
        // Adds no text, just the Enter that sends what has been typed.
        fixture.scan(QString());
        // One code with the control character 0x1D between its three fields: the modifier key left
        // no trace and no field was sent alone.
        QTRY_COMPARE(fixture.sentCodes(), QStringList{fields.join(QChar(char16_t(0x1D)))});
        QTRY_VERIFY(fixture.app.find("sentCode0"));
        QQuickItem *shown = fixture.app.find("sentCodeText");
        QVERIFY(shown);
        QString shownText;
        // getText() gives the characters as shown, without formatting, so the comparison does not
        // depend on how the tag is styled. It is called by name because the item's type is known
        // to QML only.
        QMetaObject::invokeMethod(shown, "getText", Q_RETURN_ARG(QString, shownText), Q_ARG(int, 0),
                                  Q_ARG(int, shown->property("length").toInt()));
        // Each GS appears as the letters "GS" between two hair spaces. This is for display; the
        // code sent above keeps the control character.
        QCOMPARE(shownText, fields.join(QStringLiteral("\u200AGS\u200A")));
    }

    // A failed scan says so in its own row; the next one still goes.
    void aFailedScanShowsInTheListAndTheNextStillGoes()
    {
        Fixture fixture;
        fixture.app.container.read(targetUidProvider)->select(b);
        fixture.preferences().setText(ScannerScreenModel::sendOnEnterKey, QStringLiteral("true"));
        fixture.show(QStringLiteral("/scanner"));
        // Set before the scan, because the answer applies to whatever is sent next.
        fixture.script->answer = SendScript::Answer::errorForThisId;
        QTRY_VERIFY(fixture.input("codeField")->hasActiveFocus());
        fixture.scan(QStringLiteral("LOST-1"));
        // The row does not exist until the scan is taken up, and this expression is evaluated
        // again at each try, so a missing item has to give an empty text instead of a null access.
        QTRY_COMPARE(fixture.app.find("sentCode0") ? fixture.app.find("sentCode0")->property("statusText").toString() : QString(),
                     QStringLiteral("Не доставлено: receiver_offline: Получатель не в сети"));
        QTRY_COMPARE(fixture.app.textOf("errorLine"), QStringLiteral("receiver_offline: Получатель не в сети"));
        fixture.script->answer = SendScript::Answer::deliver;
        fixture.scan(QStringLiteral("OK-2"));
        // Row 0 is now the new scan. Until it is delivered the comparison sees another status and
        // tries again.
        QTRY_COMPARE(fixture.app.find("sentCode0")->property("statusText").toString(), QStringLiteral("Доставлено"));
        // The failed scan moved down one row and stays in the list.
        QCOMPARE(fixture.app.find("sentCode1")->property("code").toString(), QStringLiteral("LOST-1"));
        // The error line belongs to the latest send, so a later success removes it, while the row
        // keeps the record of the failure.
        QTRY_VERIFY(!fixture.app.find("errorLine"));
    }

    // The relay would end the connection over it: refused here, with the limit named, and the
    // screen and the connection stay as they were.
    void aCodeTooLargeIsRefusedBeforeItIsSent()
    {
        Fixture fixture;
        fixture.app.container.read(targetUidProvider)->select(b);
        fixture.show(QStringLiteral("/scanner"));
        // Each x takes one byte, so these 70000 bytes are clearly over the limit of 65536 even
        // before the rest of the frame is added.
        const QString pasted(70000, QLatin1Char('x'));
        // Set as a property, like a paste in one step; 70000 key events would take far too long.
        fixture.input("codeField")->setProperty("text", pasted);
        fixture.app.click("sendButton");
        QTRY_VERIFY(fixture.app.find("errorLine"));
        QVERIFY2(fixture.app.textOf("errorLine").startsWith(QStringLiteral("Код слишком большой")), qPrintable(fixture.app.textOf("errorLine")));
        // The number is grouped with a no-break space, which an ordinary space in the expected
        // text would not match.
        QVERIFY(fixture.app.textOf("errorLine").contains(QStringLiteral("65\u00A0536 байт")));
        // The refused text stays whole, so it can be shortened and sent again.
        QCOMPARE(fixture.fieldText("codeField"), pasted);
        QVERIFY(fixture.app.context.connected());
        // Being connected is not enough: a drop with a quick reconnection would look the same, but
        // would count a second connection.
        QCOMPARE(fixture.relay.peer.connectionCount(), 1);
        QCOMPARE(fixture.sentCodes(), QStringList());
    }

    void noReceiverShowsTheErrorLine()
    {
        Fixture fixture;
        fixture.show(QStringLiteral("/scanner"));
        // No receiver was selected before opening the page, and it opens all the same; the refusal
        // comes with the send.
        QCOMPARE(fixture.app.textOf("receiverLine"), QStringLiteral("Получатель не выбран"));
        fixture.type("codeField", QStringLiteral("code"));
        fixture.app.click("sendButton");
        QTRY_COMPARE(fixture.app.textOf("errorLine"), QStringLiteral("Format error: Сначала выберите корректный UID получателя"));
        QCOMPARE(fixture.fieldText("codeField"), QStringLiteral("code"));

        fixture.app.click("backButton");
        // Back leads to the first page although this test never came from there, so a missing
        // receiver can be chosen from here.
        QCOMPARE(fixture.router().location(), QStringLiteral("/target"));
    }
};

// These tests open a window and send it events, so they need an application object with a GUI.
QTEST_MAIN(SenderScreensTest)
#include "sender_screens_test.moc"

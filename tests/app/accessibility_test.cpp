// The screens as assistive technology and the keyboard reach them: the accessibility press
// action, reported roles and states, and Tab, Enter and Space through every action.
#include "app/accessible_controls.h"
#include "app/router.h"
#include "core/platform/preference_store.h"
#include "features/sender/recent_target_uids_provider.h"
#include "support/receiver_seams.h"
#include "support/sample_uids.h"

#include <QAccessible>
#include <QQuickStyle>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace zantrel;
using namespace zantrel::test;
using namespace zantrel::test::sample_uids;

namespace {

const QString deviceUid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");

// The connected app on a route, with the receiver's seams and two recent receivers.
struct Screens {
    // The order matters: seams, initial route and stored receivers go in before load(), so the QML
    // finds them when it is first built; the connection is published after it. An empty uid gives
    // a connected app without a UID, as disabledControlsAreReportedAndIgnoreThePress() needs.
    explicit Screens(const QString &route, const QString &uid = deviceUid)
    {
        seams.install(app);
        app.container.overrideWithValue(initialRouteProvider, route);
        app.container.read(platform::preferenceStoreProvider)->setTextList(RecentTargetUidsRepository::preferenceKey, {a, b});
        app.load();
        app.publishConnected(uid);
        QVERIFY(QQuickTest::qWaitForPolish(&app.window()));
    }

    // Looks the item up anew on each call and returns null while it does not exist, so a test can
    // poll it with QTRY_VERIFY until the page is there, and must do so before using the result.
    [[nodiscard]] QAccessibleInterface *accessible(const QString &name) const
    {
        QQuickItem *item = app.find(name);
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    }

    [[nodiscard]] QString location() { return app.container.read(routerProvider)->location(); }

    // The objectName of the focused item, or of its nearest named ancestor.
    [[nodiscard]] QString focused() const
    {
        // Focus may sit on an inner item without a name, so the walk goes up through the parents
        // until one has an objectName; with no focus, or no named ancestor, the result is the
        // marker below.
        for (QQuickItem *item = app.window().activeFocusItem(); item; item = item->parentItem()) {
            if (!item->objectName().isEmpty()) {
                return item->objectName();
            }
        }
        return QStringLiteral("<none>");
    }

    // The named stops that Tab goes through from the top of the window, as many as asked.
    [[nodiscard]] QStringList tabStops(qsizetype count)
    {
        app.window().contentItem()->forceActiveFocus();
        QStringList stops;
        // Ends after count key presses whatever the focus does: a stop that Tab cannot leave shows
        // up as a repeated name instead of an endless loop.
        while (stops.size() < count) {
            QTest::keyClick(&app.window(), Qt::Key_Tab);
            stops.append(focused());
        }
        return stops;
    }

    QmlAppHarness app;
    ReceiverSeams seams;
};

} // namespace

// Each test builds its own Screens, so no mode, route or focus carries over from one row to the
// next. Names, roles and states are read through QAccessible, while the effects are checked in the
// app itself: the location, the receiver's mode, a text or the clipboard.
class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The style has to be chosen before any Qt Quick Controls QML is loaded, so it is set once
        // here, ahead of every Screens.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QAccessible::setActive(true);
        installAccessibleControls();
    }

    // The third column is the location after the press. Three rows stay on their route, so
    // pressActionClicksOnce() looks for the effect of those elsewhere.
    void pressActionClicksOnce_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("location");
        QTest::newRow("filled button") << "/start" << "sourceButton" << "/target";
        QTest::newRow("back button") << "/target" << "backButton" << "/start";
        QTest::newRow("outlined button") << "/target" << "recentUid1" << "/target";
        QTest::newRow("text button") << "/start" << "copyButton" << "/start";
        QTest::newRow("mode card") << "/mode" << "modeCardKeyboard" << "/mode";
    }

    void pressActionClicksOnce()
    {
        QFETCH(QString, route);
        QFETCH(QString, button);
        QFETCH(QString, location);
        Screens screens(route);
        QTRY_VERIFY(screens.accessible(button));
        QAccessibleInterface *accessible = screens.accessible(button);
        QVERIFY(accessible->actionInterface());
        QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(!accessible->state().disabled);
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

        QCOMPARE(screens.location(), location);
        // For rows that keep their route the location proves nothing. recentUid1 is the second of
        // the stored {a, b}, counted from 0, so the field must hold b.
        if (button == QLatin1String("recentUid1")) {
            QCOMPARE(screens.app.textOf("uidFieldInput"), b);
        } else if (button == QLatin1String("copyButton")) {
            QCOMPARE(screens.app.clipboard->text, deviceUid);
        } else if (button == QLatin1String("modeCardKeyboard")) {
            QCOMPARE(screens.app.container.read(receiver::receiverOutputProvider)->state().mode(),
                     receiver::ReceiverOutputMode::keyboard);
        }
    }

    // The notice is the visible result of the press; the test checks that it appears and that no
    // other is waiting, not what it says.
    void cameraNoticeComesOncePerPress()
    {
        Screens screens(QStringLiteral("/target"));
        QTRY_VERIFY(screens.accessible("scanQrButton"));
        screens.accessible("scanQrButton")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(screens.app.find("snackBarText"));
        QCOMPARE(screens.app.find("snackBars")->property("waitingCount").toInt(), 0); // one press, one notice
    }

    void disabledControlsAreReportedAndIgnoreThePress()
    {
        Screens screens(QStringLiteral("/uid"), QString()); // no UID: "Продолжить" is disabled
        QTRY_VERIFY(screens.accessible("continueButton"));
        QAccessibleInterface *accessible = screens.accessible("continueButton");
        QVERIFY(accessible->state().disabled);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Продолжить"));
        // The action is called although the control reports itself disabled, since nothing in the
        // interface stops a caller from trying; the press must be dropped.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // An absence cannot be polled for, so a navigation that comes late gets 50 ms to show
        // itself before the location is compared.
        QTest::qWait(50);
        QCOMPARE(screens.location(), QStringLiteral("/uid"));

        screens.app.publishConnected(deviceUid);
        QTRY_VERIFY(!screens.accessible("continueButton")->state().disabled);
    }

    void modeCardsAreRadioButtons()
    {
        Screens screens(QStringLiteral("/mode"));
        QTRY_VERIFY(screens.app.find("modeCards"));
        // Returns the names of the checked cards. A card that is missing, has the wrong role or is
        // not checkable turns the result into a message naming it, so the comparison fails with
        // the reason; QCOMPARE itself cannot stand here, since it returns without a value and this
        // lambda must return one.
        const auto checkedCards = [&] {
            QStringList checked;
            for (const char *name : {"modeCardNone", "modeCardKeyboard", "modeCardSerialPort"}) {
                QAccessibleInterface *card = screens.accessible(QLatin1String(name));
                if (!card || card->role() != QAccessible::RadioButton || !card->state().checkable) {
                    return QStringList{QStringLiteral("%1 is no radio button").arg(QLatin1String(name))};
                }
                if (card->state().checked) {
                    checked.append(card->text(QAccessible::Name));
                }
            }
            return checked;
        };
        QCOMPARE(checkedCards(), QStringList{QStringLiteral("Ничего не делать")});
        QCOMPARE(screens.accessible("modeCardKeyboard")->text(QAccessible::Description), QStringLiteral("Вставить код в активное поле"));

        screens.app.click("modeCardSerialPort");
        QTRY_COMPARE(checkedCards(), QStringList{QStringLiteral("COM-порт")});
        // This change bypasses the cards, so it shows that their checked state follows the
        // receiver's mode and not the last click.
        screens.app.container.read(receiver::receiverOutputProvider)->selectMode(receiver::ReceiverOutputMode::keyboard);
        QTRY_COMPARE(checkedCards(), QStringList{QStringLiteral("Клавиатура")});
    }

    // Whatever a card offers (each of its accessible actions, a click, Enter, Space) chooses its
    // mode from any other mode, and the cards' checked states then say the mode in force, also
    // when it is used again. Moving the focus onto a card chooses nothing.
    void everyWayToUseACardChoosesItsMode_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("way");
        for (const char *card : {"modeCardNone", "modeCardKeyboard", "modeCardSerialPort"}) {
            for (const char *way : {"accessible actions", "click", "Enter", "Space"}) {
                QTest::addRow("%s, %s", card, way) << QString::fromLatin1(card) << QString::fromLatin1(way);
            }
        }
    }

    // Collects the actions that belong to the chosen way in a list, then runs each one twice from
    // another mode: the first use must switch to the card's mode, the second must leave it there.
    void everyWayToUseACardChoosesItsMode()
    {
        QFETCH(QString, card);
        QFETCH(QString, way);
        using receiver::ReceiverOutputMode;
        const QMap<QString, ReceiverOutputMode> modes{
            {QStringLiteral("modeCardNone"), ReceiverOutputMode::none},
            {QStringLiteral("modeCardKeyboard"), ReceiverOutputMode::keyboard},
            {QStringLiteral("modeCardSerialPort"), ReceiverOutputMode::serialPort},
        };
        const ReceiverOutputMode chosen = modes[card];
        // Differs from the chosen mode in every case, so that a use that does nothing is noticed:
        // keyboard starts from none, while none and serialPort start from keyboard.
        const ReceiverOutputMode other = chosen == ReceiverOutputMode::keyboard ? ReceiverOutputMode::none : ReceiverOutputMode::keyboard;
        Screens screens(QStringLiteral("/mode"));
        QTRY_VERIFY(screens.app.find("modeCards"));
        receiver::ReceiverOutputNotifier &receiver = *screens.app.container.read(receiver::receiverOutputProvider);
        const auto checkedCards = [&] {
            QList<ReceiverOutputMode> checked;
            for (auto it = modes.begin(); it != modes.end(); ++it) {
                if (screens.accessible(it.key())->state().checked) {
                    checked.append(it.value());
                }
            }
            return checked;
        };
        // Uses the card, then checks the mode a moment later, when any stray change has shown.
        const auto use = [&](const std::function<void()> &action, ReceiverOutputMode expected) {
            action();
            QTRY_COMPARE(receiver.state().mode(), expected);
            QTest::qWait(50);
            QCOMPARE(receiver.state().mode(), expected);
            QCOMPARE(checkedCards(), QList{expected});
        };

        QAccessibleActionInterface *actions = screens.accessible(card)->actionInterface();
        const QStringList offered = actions->actionNames();
        QCOMPARE(QSet<QString>(offered.begin(), offered.end()).size(), offered.size());
        QVERIFY2(offered.contains(QAccessibleActionInterface::pressAction()), qPrintable(offered.join(u',')));
        QVERIFY2(offered.contains(QAccessibleActionInterface::toggleAction()), qPrintable(offered.join(u',')));
        std::vector<std::function<void()>> ways;
        if (way == QLatin1String("accessible actions")) {
            for (const QString &name : offered) {
                // Focusing is the one offered action that must not choose, so it is checked on the
                // spot against the other mode and kept out of the list.
                if (name == QAccessibleActionInterface::setFocusAction()) {
                    receiver.selectMode(other);
                    use([&] { actions->doAction(name); }, other);
                } else {
                    // Captured by copy, so each entry keeps its own name after the loop has moved
                    // on.
                    ways.push_back([actions, name] { actions->doAction(name); });
                }
            }
        } else if (way == QLatin1String("click")) {
            ways.push_back([&] { screens.app.click(card); });
        } else {
            const Qt::Key key = way == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Space;
            // key is captured by copy since it goes out of scope with this block, before the list
            // is run. Taking the focus must not choose, so the change has to come from the key
            // press.
            ways.push_back([&, key] {
                screens.app.find(card)->forceActiveFocus();
                QTest::keyClick(&screens.app.window(), key);
            });
        }
        for (const std::function<void()> &action : ways) {
            receiver.selectMode(other);
            // Waits until the cards show the other mode too, so that a late update of theirs
            // cannot be taken for an effect of the action.
            QTRY_COMPARE(checkedCards(), QList{other});
            use(action, chosen);
            use(action, chosen); // again: still chosen, still checked
        }
    }

    void tableCellsAreReadable()
    {
        Screens screens(QStringLiteral("/mode"));
        QTRY_VERIFY(screens.app.find("modeCards"));
        screens.seams.send(QStringLiteral("m1"), QStringLiteral("4607001771234"));
        QTRY_VERIFY(screens.app.find("codeRow"));
        QQuickItem *row = screens.app.find("codeRow");
        QAccessibleInterface *accessibleRow = QAccessible::queryAccessibleInterface(row);
        QCOMPARE(accessibleRow->role(), QAccessible::Row);
        QStringList cells;
        QStringList headers;
        for (const char *name : {"rowTime", "rowSender", "rowCode", "rowStatus"}) {
            QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(row->findChild<QQuickItem *>(QLatin1String(name)));
            QCOMPARE(cell->role(), QAccessible::Cell);
            cells.append(cell->text(QAccessible::Name));
            // The description starts with the column's heading; the part before the first colon is
            // kept, so "QR-код: text" would give "QR-код".
            headers.append(cell->text(QAccessible::Description).section(QLatin1Char(':'), 0, 0));
        }
        // The time cell comes first and depends on the clock, so it is left out here and only its
        // form is checked next: 09:05:07 matches, 9:05:07 does not.
        QCOMPARE(cells.mid(1), QStringList({deviceUid, QStringLiteral("4607001771234"), QStringLiteral("Принято")}));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(cells[0]).hasMatch());
        QCOMPARE(headers, QStringList({"Время", "От кого", "QR-код", "Результат"}));
        QAccessibleInterface *copy = QAccessible::queryAccessibleInterface(row->findChild<QQuickItem *>("rowCopy"));
        QCOMPARE(copy->text(QAccessible::Name), QStringLiteral("Скопировать QR-код"));
    }

    // The stops stand in the order Tab must visit them, and the list must be complete for its
    // route, because the test also expects Tab to wrap from the last stop to the first.
    void tabReachesEveryAction_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("start") << "/start" << QStringList{"receiverButton", "sourceButton", "copyButton"};
        QTest::newRow("uid") << "/uid" << QStringList{"backButton", "continueButton", "copyButton"};
        QTest::newRow("target") << "/target"
                                << QStringList{"backButton",   "recentUid0",     "recentUid1", "uidFieldInput",
                                               "scanQrButton", "continueButton", "copyButton"};
        // The code field has the focus from the start, ready for a scan.
        QTest::newRow("scanner") << "/scanner"
                                 << QStringList{"cameraButton", "sendButton", "sendOnEnterSwitch", "copyButton", "backButton",
                                                "codeFieldInput"};
        QTest::newRow("mode") << "/mode"
                              << QStringList{"backButton",         "autostartSwitch", "modeCardNone", "modeCardKeyboard",
                                             "modeCardSerialPort", "keyAfterCodePicker", "groupSeparatorPicker", "copyButton"};
    }

    void tabReachesEveryAction()
    {
        QFETCH(QString, route);
        QFETCH(QStringList, stops);
        Screens screens(route);
        // Parts of a page may be built later than others; a walk that began before they exist
        // would miss their stops, so they are awaited first.
        QTRY_VERIFY(screens.app.find("pageTitle"));
        QTRY_VERIFY(screens.app.find("copyButton"));
        if (route == QLatin1String("/mode")) {
            QTRY_VERIFY(screens.app.find("modeCards"));
        }
        if (route == QLatin1String("/target")) {
            QTRY_VERIFY(screens.app.find("recentUids"));
        }
        QCOMPARE(screens.tabStops(stops.size()), stops);
        // The ring shows where the focus is.
        QTest::keyClick(&screens.app.window(), Qt::Key_Tab);
        // One press beyond the list must come back to its first stop; a control left out at the
        // end of the list would take the focus here.
        QCOMPARE(screens.focused(), stops.first());
        QQuickItem *first = screens.app.find(stops.first());
        const QList<QQuickItem *> rings = first->findChildren<QQuickItem *>(QStringLiteral("focusRing"));
        if (!first->inherits("QQuickTextArea")) {
            QCOMPARE(rings.size(), 1);
            QVERIFY(rings.first()->isVisible());
        }
    }

    void enterAndSpacePressTheFocusedControl_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("location");
        QTest::newRow("Enter on a filled button") << "/start" << "receiverButton" << int(Qt::Key_Return) << "/uid";
        QTest::newRow("keypad Enter on a filled button") << "/start" << "sourceButton" << int(Qt::Key_Enter) << "/target";
        QTest::newRow("Space on a filled button") << "/start" << "sourceButton" << int(Qt::Key_Space) << "/target";
        QTest::newRow("Enter on the back button") << "/uid" << "backButton" << int(Qt::Key_Return) << "/start";
        QTest::newRow("Enter on a mode card") << "/mode" << "modeCardKeyboard" << int(Qt::Key_Return) << "/mode";
        QTest::newRow("Space on a mode card") << "/mode" << "modeCardKeyboard" << int(Qt::Key_Space) << "/mode";
    }

    void enterAndSpacePressTheFocusedControl()
    {
        QFETCH(QString, route);
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, location);
        Screens screens(route);
        QTRY_VERIFY(screens.app.find(control));
        screens.app.window().contentItem()->forceActiveFocus();
        // Stops as soon as the control has the focus: modeCardKeyboard, fourth in the Tab order of
        // its page, takes four presses. The limit of ten keeps an unreachable control from looping
        // forever and leaves it to the comparison below to fail.
        for (int presses = 0; presses < 10 && screens.focused() != control; ++presses) {
            QTest::keyClick(&screens.app.window(), Qt::Key_Tab);
        }
        QCOMPARE(screens.focused(), control);
        QTest::keyClick(&screens.app.window(), Qt::Key(key));
        QTRY_COMPARE(screens.location(), location);
        // A mode card keeps its route, so the location comparison passes at once and the mode is
        // what proves the key press.
        if (control == QLatin1String("modeCardKeyboard")) {
            QTRY_COMPARE(screens.app.container.read(receiver::receiverOutputProvider)->state().mode(),
                         receiver::ReceiverOutputMode::keyboard);
        }
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"

/*
 * Drives the receiver's UID and mode pages in a real QML window and checks what the user sees and
 * can press. A test makes a Screens on a route, prepares the fake service and the stored
 * preferences, and then calls start(), which loads the QML and publishes the connected device;
 * what the page reads while coming up must be prepared before that. Codes come in through
 * seams.send, the fake service decides how outputs and port listings end, and items are looked up
 * by object name. Much of this passes through the event loop, so the checks wait with QTRY macros.
 * The last tests need no window and call the table model and the time formatter directly.
 */
#include "app/router.h"
#include "core/errors.h"
#include "core/platform/preference_store.h"
#include "features/receiver/screens/received_codes_model.h"
#include "features/receiver/history/received_history_file.h"
#include "support/receiver_seams.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QQuickItemGrabResult>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <zbar.h>

using namespace zantrel;
using namespace zantrel::test;
using receiver::ReceivedQrEntry;
using receiver::ReceivedQrStatus;
using receiver::ReceiverOutputMode;

namespace {

// Serves both as the connected device's UID and as the sender in the rows. Its 36 characters are
// more than the sender column can show, which the elision checks rely on.
const QString uid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");

// The app on a route, connected, with the receiver's seams in place.
struct Screens {
    explicit Screens(const QString &route, DevicePlatform platform = DevicePlatform::Linux)
        : route(route)
    {
        // Both steps change what the container will hand out, so they are done here, before
        // start() loads the QML that reads it.
        seams.install(app, platform);
        app.container.overrideWithValue(initialRouteProvider, route);
    }
    // The settings fold to a line once a mode is chosen; most cases look at them opened.
    enum class Settings { opened, asShown };

    // Call once, after the seams and preferences are set. It returns when the first layout is
    // done, so sizes and positions can be read. With Settings::opened the mode page is also
    // unfolded; the UID page has no settings, hence the route check.
    void start(const QString &deviceUid = uid, Settings settings = Settings::opened)
    {
        app.load();
        app.publishConnected(deviceUid);
        QVERIFY(QQuickTest::qWaitForPolish(&app.window()));
        if (settings == Settings::opened && route == QLatin1String("/mode")) {
            openSettings();
        }
    }
    // Works from either form of the settings. The page first shows the selector or the folded
    // summary, so it waits for one of them, presses the expand button only if there is one, and
    // waits for the selector.
    void openSettings()
    {
        QTRY_VERIFY(app.find("modeSelector") || app.find("settingsSummary"));
        if (app.find("expandSettingsButton")) {
            app.click("expandSettingsButton");
        }
        QTRY_VERIFY(app.find("modeSelector"));
    }
    // Used before start() to store choices as an earlier run would have left them.
    [[nodiscard]] platform::PreferenceStore &store() { return *app.container.read(platform::preferenceStoreProvider); }
    // The UID test asks the container's isBuilt instead of calling this, because reading the
    // provider would itself ask for the receiver.
    [[nodiscard]] receiver::ReceiverOutputNotifier &receiver() { return *app.container.read(receiver::receiverOutputProvider); }
    // An absent item counts as not enabled, so a false result alone does not prove that the item
    // is on the page.
    [[nodiscard]] bool isEnabled(const QString &name) const { return app.find(name) && app.find(name)->isEnabled(); }
    // A dialog of the screen (not an item): found among the window's objects.
    [[nodiscard]] QObject *dialog(const QString &name) const { return app.window().findChild<QObject *>(name); }
    // Clicks the item and waits until the dialog has finished opening, so that further clicks
    // land where its buttons stay.
    void clickToOpen(const QString &itemName, const QString &dialogName)
    {
        // The dialog object exists while closed, so the spy can be attached before the click and
        // cannot miss the signal.
        QObject *popup = dialog(dialogName);
        QVERIFY(popup);
        QSignalSpy opened(popup, SIGNAL(opened()));
        app.click(itemName);
        // On a timeout the message tells a dialog that never showed from one stopped halfway
        // through its opening animation.
        QTRY_VERIFY2(opened.count() == 1, qPrintable(QStringLiteral("visible %1, opacity %2, scale %3")
                                                         .arg(popup->property("visible").toBool())
                                                         .arg(popup->property("opacity").toReal())
                                                         .arg(popup->property("scale").toReal())));
    }

    // The row items of the table, top to bottom.
    [[nodiscard]] QList<QQuickItem *> rows() const
    {
        // Without a list on the page the result is empty, which lets callers wait on the size
        // while the page is still coming up.
        QList<QQuickItem *> rows;
        QQuickItem *list = app.find(QStringLiteral("codesList"));
        if (!list) {
            return rows;
        }
        for (int index = 0; index < list->property("count").toInt(); ++index) {
            // Stays null for an index whose item the view has not created, as happens to rows out
            // of sight. The null is kept, so positions in the result match row numbers; callers
            // with many rows must check for it.
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, index));
            rows.append(row);
        }
        return rows;
    }

    QString route;
    QmlAppHarness app;
    ReceiverSeams seams;
};

// The marker for a missing child is the one the harness's textOf comparisons use, and keeps a
// missing item apart from one with empty text.
QString childText(QQuickItem *row, const char *name)
{
    auto *child = row->findChild<QQuickItem *>(QLatin1String(name));
    return child ? child->property("text").toString() : QStringLiteral("<absent>");
}

// The code a row holds, and the text it shows for it.
QString childCode(QQuickItem *row)
{
    auto *child = row->findChild<QQuickItem *>(QStringLiteral("rowCode"));
    return child ? child->property("code").toString() : QStringLiteral("<absent>");
}

// Goes through getText, which returns characters without formatting, so any markup used to draw
// the code does not get into the comparison. A missing child gives an empty string.
QString shownCode(QQuickItem *row)
{
    auto *child = row->findChild<QQuickItem *>(QStringLiteral("rowCode"));
    QString shown;
    if (child) {
        const int length = child->property("length").toInt();
        QMetaObject::invokeMethod(child, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0), Q_ARG(int, length));
    }
    return shown;
}

// The text of every QR symbol zbar finds in the image.
QStringList decodeQr(const QImage &image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    // QImage pads each line to a multiple of four bytes, while zbar expects the rows back to back.
    // A grey image 241 pixels wide takes 244 bytes a line, so just the first 241 of each are
    // copied.
    for (int y = 0; y < gray.height(); ++y) {
        pixels.append(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());
    }
    zbar::ImageScanner scanner;
    // ZBAR_NONE addresses all symbologies at once. Everything is switched off first and QR back on
    // after it; in the other order QR would be off too.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Y800 is one grey byte per pixel, matching the conversion above. The frame refers to the
    // bytes in pixels, which therefore has to outlive the scan.
    zbar::Image frame(gray.width(), gray.height(), "Y800", pixels.constData(), pixels.size());
    scanner.scan(frame);
    QStringList texts;
    // An image without a symbol gives an empty list, which fails the comparison with a one-element
    // list as it should.
    for (auto symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol) {
        texts.append(QString::fromStdString(symbol->get_data()));
    }
    return texts;
}

// A row for the model test, told apart by its id, which also fills the third field. The time is
// the id's length in seconds: b is at 1, cc at 2 and ddd at 3, so longer ids are newer.
ReceivedQrEntry entry(const QString &id, ReceivedQrStatus status = ReceivedQrStatus::received)
{
    return ReceivedQrEntry{id, uid, id, receiver::ReceivedAt(std::chrono::seconds(id.size())), ReceiverOutputMode::none,
                           status, std::nullopt};
}

} // namespace

class ReceiverScreensTest : public QObject
{
    Q_OBJECT

private slots:
    // The style has to be set before the first Qt Quick Controls QML is loaded; QTest runs this
    // slot once, ahead of the tests.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void uidScreenWithAndWithoutUid_data()
    {
        QTest::addColumn<QString>("deviceUid");
        QTest::newRow("uid") << uid;
        // An empty string plays a server answer without a UID.
        QTest::newRow("no uid") << QString();
    }

    void uidScreenWithAndWithoutUid()
    {
        QFETCH(QString, deviceUid);
        Screens screens(QStringLiteral("/uid"));
        screens.start(deviceUid);
        QCOMPARE(screens.app.textOf("pageTitle"), QStringLiteral("Приёмник"));
        QCOMPARE(screens.app.textOf("uidTitle"), QStringLiteral("Подключение источника"));
        const bool hasUid = !deviceUid.isEmpty();
        // The panel with the UID text and the message about the missing UID exclude each other:
        // whichever case runs, one is there and the other is absent.
        QCOMPARE(bool(screens.app.find("qrPanel")), hasUid);
        QCOMPARE(screens.app.textOf("uidText"), hasUid ? "UID: " + uid : QStringLiteral("<absent>"));
        QCOMPARE(screens.app.textOf("missingUidMessage"),
                 hasUid ? QStringLiteral("<absent>") : QStringLiteral("Сервер не вернул UID устройства."));
        QCOMPARE(screens.isEnabled("continueButton"), hasUid);
        // The receiver is made by the mode screen only.
        QVERIFY(!screens.app.container.isBuilt(receiver::receiverOutputProvider));

        Router &router = *screens.app.container.read(routerProvider);
        // Pressed in both cases: without a UID the button is disabled, and the click must leave
        // the route where it was.
        screens.app.click("continueButton");
        QCOMPARE(router.location(), hasUid ? QStringLiteral("/mode") : QStringLiteral("/uid"));
        // Brings the case with a UID back from the mode page; the other one is already here. From
        // this point both follow the same way back.
        router.go(QStringLiteral("/uid"));
        QTRY_VERIFY(screens.app.find("uidTitle"));
        screens.app.click("backButton");
        QCOMPARE(router.location(), QStringLiteral("/start"));
    }

    // QR's compact alphanumeric mode has upper-case letters but no lower-case ones, so the two
    // rows may be encoded differently. Both must come back with their case unchanged.
    void drawnQrCodeDecodesToTheUid_data()
    {
        QTest::addColumn<QString>("deviceUid");
        QTest::newRow("lower case") << uid;
        QTest::newRow("upper case") << uid.toUpper();
    }

    void drawnQrCodeDecodesToTheUid()
    {
        QFETCH(QString, deviceUid);
        Screens screens(QStringLiteral("/uid"));
        screens.start(deviceUid);
        QQuickItem *panel = screens.app.find("qrPanel");
        QVERIFY(panel);
        QCOMPARE(panel->size(), QSizeF(240, 240));
        // Screen readers cannot read the drawing, so the panel must carry a name of its own.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(panel);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("QR-код публичного UID устройства"));
        const QRectF area = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        // Takes the picture from the rendered window, so the decoder sees what a phone's camera
        // would, not the data the panel was given.
        const QImage window = screens.app.window().grabWindow();
        const qreal scale = window.width() / screens.app.window().width();
        const QImage symbol = window.copy(QRectF(area.topLeft() * scale, area.size() * scale).toRect());
        // Equality with a one-element list also rules out a second symbol in the cut-out.
        QCOMPARE(decodeQr(symbol), QStringList{deviceUid});
    }

    // The rows for 520 and 519 stand on both sides of one breakpoint: a single pixel less turns
    // two cards a row into one.
    void modeCardsFollowTheBreakpoints_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("perRow");
        QTest::newRow("820") << 820 << 3;
        QTest::newRow("520") << 520 << 2;
        QTest::newRow("519") << 519 << 1;
    }

    void modeCardsFollowTheBreakpoints()
    {
        QFETCH(int, available);
        QFETCH(int, perRow);
        Screens screens(QStringLiteral("/mode"));
        screens.start();
        QTRY_VERIFY(screens.app.find("modeCards"));
        QQuickItem *flow = screens.app.find("modeCards");
        // Page and card margins of 16 on each side stand between the window and the cards.
        screens.app.window().resize(available + 64, 900);
        // The resize takes effect through the event loop, so the wait comes before anything is
        // measured.
        QTRY_COMPARE(flow->width(), qreal(available));
        QVERIFY(QQuickTest::qWaitForPolish(&screens.app.window()));

        // The gaps of 12 between cards are taken off before dividing. For 820 and three cards that
        // is (820 - 24) / 3, about 265.3; for 520 and two cards (520 - 12) / 2 = 254; a single
        // card takes the full 519.
        const qreal width = (available - 12.0 * (perRow - 1)) / perRow;
        QList<QQuickItem *> cards;
        for (const char *name : {"modeCardNone", "modeCardKeyboard", "modeCardSerialPort"}) {
            cards.append(screens.app.find(QLatin1String(name)));
            QCOMPARE(cards.back()->width(), width);
        }
        for (int index = 0; index < cards.size(); ++index) {
            QCOMPARE(cards[index]->x(), (index % perRow) * (width + 12));
            QCOMPARE(cards[index]->y(), (index / perRow) * (cards[0]->height() + 12));
        }
    }

    void loadingShowsOnlyTheLoadingCard()
    {
        Screens screens(QStringLiteral("/mode"));
        // The ports are listed while the page comes up, so the gate that holds the listing back
        // has to be there before start().
        screens.seams.service->listingGate.emplace();
        // Opening the settings would wait for the mode selector, which cannot appear until the
        // gate is completed.
        screens.start(uid, Screens::Settings::asShown);
        QTRY_VERIFY(screens.app.find("settingsLoading"));
        QVERIFY(!screens.app.find("modeSelector"));
        QVERIFY(!screens.app.find("portPanel"));
        QCOMPARE(screens.app.textOf("entryCount"), QStringLiteral("0"));
        QVERIFY(!screens.isEnabled("clearButton"));
        QCOMPARE(screens.app.textOf("emptyTableText"), QStringLiteral("Ожидаем QR-коды от источника"));

        // Letting the listing finish must swap the loading card for the selector.
        screens.seams.service->listingGate->complete(true);
        QTRY_VERIFY(screens.app.find("modeSelector"));
        QVERIFY(!screens.app.find("settingsLoading"));
    }

    void unsupportedPlatformOffersNothingButNone()
    {
        Screens screens(QStringLiteral("/mode"), DevicePlatform::Other);
        screens.start();
        QTRY_VERIFY(screens.app.find("modeSelector"));
        const QString unsupported = QStringLiteral("Только Windows, Linux и macOS");
        QVERIFY(screens.isEnabled("modeCardNone"));
        for (const char *name : {"modeCardKeyboard", "modeCardSerialPort"}) {
            QVERIFY(!screens.isEnabled(QLatin1String(name)));
            QCOMPARE(screens.app.find(QLatin1String(name))->property("subtitle").toString(), unsupported);
        }
        QVERIFY(!screens.app.find("portPanel"));
        QVERIFY(!screens.app.find("keyboardNote"));
        // The card is disabled, so the click must change neither the receiver's mode nor the
        // selected card.
        screens.app.click("modeCardKeyboard");
        QCOMPARE(screens.receiver().state().mode(), ReceiverOutputMode::none);
        QVERIFY(screens.app.find("modeCardNone")->property("selected").toBool());
    }

    // The note names the session's way in; a refused permission says so and can be asked again.
    void keyboardNoteAndPermission()
    {
        Screens screens(QStringLiteral("/mode"));
        const QString note = QStringLiteral("Сеанс Wayland: через разрешение рабочего стола");
        screens.seams.service->accessAnswers = {
            {note, platform::KeyboardAccess::State::Refused, QStringLiteral("Разрешение отклонено")}};
        screens.start();
        QTRY_COMPARE(screens.app.textOf("keyboardNote"), note);
        QCOMPARE(screens.app.textOf("keyboardProblem"), QStringLiteral("Разрешение отклонено"));

        // Replaced before the click, so that the question the button asks is met with the new
        // answer.
        screens.seams.service->accessAnswers = {{note, platform::KeyboardAccess::State::Ready, {}}};
        screens.app.click("askKeyboardAccessButton");
        QTRY_VERIFY(!screens.app.find("keyboardProblem"));
        // The button has to ask with the flag set to true.
        QCOMPARE(screens.seams.service->accessQuestions.back(), true);
        QCOMPARE(screens.app.textOf("keyboardNote"), note);
    }

    // The rows show three separate rules. Opacity is 1.0 in serial mode and 0.45 otherwise,
    // refreshing or not. The picker needs serial mode and a port to offer, and stays usable during
    // a refresh, while the refresh button does not. The serial card's subtitle follows the chosen
    // port alone, so a keyboard user with COM1 still sees the line settings.
    void portPanel_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<bool>("pickerEnabled");
        QTest::addColumn<QString>("pickerText");
        QTest::addColumn<bool>("refreshEnabled");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<QString>("serialSubtitle");
        const QString hint = QStringLiteral("Выберите порт");
        const QString chooseBelow = QStringLiteral("Сначала выберите порт ниже");
        const QString lineSettings = QStringLiteral("UTF-8 + CRLF, 9600 8N1");
        QTest::newRow("serial port, no ports") << "serialPort" << QStringList() << QString() << false << false << hint
                                               << true << 1.0 << chooseBelow;
        QTest::newRow("serial port, port chosen") << "serialPort" << QStringList{"COM1", "COM2"} << "COM2" << false
                                                  << true << "COM2" << true << 1.0 << lineSettings;
        QTest::newRow("serial port while refreshing") << "serialPort" << QStringList{"COM1"} << "COM1" << true << true
                                                      << "COM1" << false << 1.0 << lineSettings;
        QTest::newRow("keyboard with a port") << "keyboard" << QStringList{"COM1"} << "COM1" << false << false << "COM1"
                                              << false << 0.45 << lineSettings;
        QTest::newRow("none without a port") << "none" << QStringList{"COM1"} << QString() << false << false << hint
                                             << false << 0.45 << chooseBelow;
    }

    void portPanel()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, ports);
        QFETCH(QString, port);
        QFETCH(bool, refreshing);
        QFETCH(bool, pickerEnabled);
        QFETCH(QString, pickerText);
        QFETCH(bool, refreshEnabled);
        QFETCH(qreal, opacity);
        QFETCH(QString, serialSubtitle);
        Screens screens(QStringLiteral("/mode"));
        screens.seams.service->ports = ports;
        // Stored under the receiver's own keys before start(), so the page restores them as the
        // choices of an earlier run.
        screens.store().setText(QStringLiteral("receiver_output_mode"), mode);
        screens.store().setText(QStringLiteral("receiver_serial_port"), port);
        screens.start();
        QTRY_VERIFY(screens.app.find("portPanel"));
        if (mode == QLatin1String("serialPort") && port.isEmpty()) {
            screens.app.click("modeCardSerialPort"); // a saved serial mode without a port restores as none
        }
        if (refreshing) {
            // Set only now, because a gate present at start() would hold back the first listing
            // and the panel would not come up. Held here, the refresh stays busy while the checks
            // below run.
            screens.seams.service->listingGate.emplace();
            screens.app.click("refreshButton");
            QVERIFY(screens.app.find("refreshButton")->property("busy").toBool());
        }
        QTRY_COMPARE(screens.app.find("portPanel")->opacity(), opacity);
        QCOMPARE(screens.isEnabled("portPicker"), pickerEnabled);
        QCOMPARE(screens.app.find("portPicker")->property("displayText").toString(), pickerText);
        QCOMPARE(screens.isEnabled("refreshButton"), refreshEnabled);
        QCOMPARE(screens.app.find("modeCardSerialPort")->property("subtitle").toString(), serialSubtitle);
        QCOMPARE(screens.app.find("modeCardSerialPort")->property("selected").toBool(), mode == QLatin1String("serialPort"));
        if (refreshing) {
            // Lets the held listing end before the test's objects go away.
            screens.seams.service->listingGate->complete(true);
        }
    }

    void choosingAndRefreshingRecreateThePicker()
    {
        Screens screens(QStringLiteral("/mode"));
        screens.seams.service->ports = {"COM1", "COM2"};
        screens.store().setText(QStringLiteral("receiver_output_mode"), QStringLiteral("serialPort"));
        screens.store().setText(QStringLiteral("receiver_serial_port"), QStringLiteral("COM1"));
        screens.start();
        QTRY_VERIFY(screens.app.find("portPicker"));
        // Kept only to compare addresses later. The item may be gone after the choice, so it must
        // not be used through this pointer again.
        QObject *picker = screens.app.find("portPicker");
        // Emits the signal the picker gives on a user's choice, without opening its list. Index 1
        // is COM2.
        QVERIFY(QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 1)));
        QCOMPARE(screens.receiver().state().selectedSerialPort(), QStringLiteral("COM2"));
        QTRY_VERIFY(screens.app.find("portPicker") != picker);
        QCOMPARE(screens.app.find("portPicker")->property("displayText").toString(), QStringLiteral("COM2"));

        // The chosen COM2 is no longer listed. The refresh must drop the choice, so the hint
        // returns, and serial mode, left without its port, falls back to none.
        screens.seams.service->ports = {"COM1"};
        screens.app.click("refreshButton");
        QTRY_COMPARE(screens.app.find("portPicker")->property("displayText").toString(), QStringLiteral("Выберите порт"));
        QCOMPARE(screens.receiver().state().mode(), ReceiverOutputMode::none);
    }

    void tableShowsEveryStatusAndKeepsItsRowsAcrossVisits()
    {
        Screens screens(QStringLiteral("/mode"));
        screens.seams.service->ports = {"COM1"};
        // Every output now waits in heldOutputs until the test ends it, which lets one table show
        // finished, failed and pending rows together.
        screens.seams.service->holdOutputs = true;
        screens.start();
        QTRY_VERIFY(screens.app.find("modeSelector"));
        receiver::ReceiverOutputNotifier &receiver = screens.receiver();

        // Arrives while no output is chosen, so it is just received and takes no place in
        // heldOutputs.
        screens.seams.send("r", "received code");
        QTRY_COMPARE(screens.app.textOf("entryCount"), QStringLiteral("1"));
        receiver.selectMode(ReceiverOutputMode::keyboard);
        screens.seams.send("k", "typed code");
        screens.seams.send("f", "failed code");
        QTRY_COMPARE(screens.app.textOf("entryCount"), QStringLiteral("3")); // arrived while typing was chosen
        // The two codes above are still waiting, yet they stay keyboard outputs: a row keeps the
        // mode it arrived under, as the labels checked below show.
        receiver.selectSerialPort(QStringLiteral("COM1"));
        receiver.selectMode(ReceiverOutputMode::serialPort);
        screens.seams.send("s", " sent code ");
        screens.seams.send("p", "pending code");
        // Four outputs are due but one is held: they run one at a time, in order of arrival, and
        // the next appears once the one before has ended. So 0 is the typed code, 1 the failed, 2
        // the sent and 3 the pending one.
        QTRY_COMPARE(screens.seams.service->heldOutputs.size(), size_t(1));
        screens.seams.service->heldOutputs[0].complete(true);
        QTRY_COMPARE(screens.seams.service->heldOutputs.size(), size_t(2));
        // A failure must not stop the queue; the wait for the third output proves that it goes on.
        screens.seams.service->heldOutputs[1].fail(StateError(QStringLiteral("keys refused")));
        QTRY_COMPARE(screens.seams.service->heldOutputs.size(), size_t(3));
        screens.seams.service->heldOutputs[2].complete(true);
        QTRY_COMPARE(screens.seams.service->heldOutputs.size(), size_t(4));

        // Three parts: the screen's prefix, the words StateError puts before its message, and the
        // message itself.
        const QString failure = QStringLiteral("Не удалось вывести QR-код: Bad state: keys refused");
        // By now a later code has been sent, and the banner still shows the earlier failure: a
        // success does not take it away.
        QTRY_COMPARE(screens.app.textOf("errorBannerText"), failure);
        QCOMPARE(screens.app.textOf("entryCount"), QStringLiteral("5"));
        QVERIFY(screens.isEnabled("clearButton"));
        // Newest first, each with code, label and tool tip. The tool tip repeats the label except
        // for the failed row, where it gives the whole reason.
        const QList<std::tuple<QString, QString, QString>> expected{
            {"pending code", "Выполняется", "Выполняется"},
            {" sent code ", "Отправлено", "Отправлено"},
            {"failed code", "Ошибка", failure},
            {"typed code", "Вставлено", "Вставлено"},
            {"received code", "Принято", "Принято"},
        };
        QList<QQuickItem *> rows = screens.rows();
        QCOMPARE(rows.size(), expected.size());
        for (int index = 0; index < rows.size(); ++index) {
            const auto &[code, label, tooltip] = expected[index];
            QCOMPARE(childCode(rows[index]), code);
            QCOMPARE(childText(rows[index], "rowSender"), uid);
            QCOMPARE(childText(rows[index], "statusLabel"), label);
            QCOMPARE(rows[index]->findChild<QQuickItem *>("rowStatus")->property("tooltip").toString(), tooltip);
            // The arrival time comes from the clock, so only its shape is checked here; formatTime
            // has the exact values.
            QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(childText(rows[index], "rowTime")).hasMatch());
        }
        const QColor errorColour = rows[2]->findChild<QQuickItem *>("statusLabel")->property("color").value<QColor>();
        QCOMPARE(errorColour, QColor(QStringLiteral("#B3261E")));

        // The copy button puts the code exactly as stored on the clipboard.
        screens.app.window().resize(1400, 900); // the whole table in view
        // The new size arrives as a window system event; lay out only once it has.
        QTRY_COMPARE(screens.app.window().contentItem()->height(), 900.0);
        QVERIFY(QQuickTest::qWaitForPolish(&screens.app.window()));
        QQuickItem *copy = rows[1]->findChild<QQuickItem *>("rowCopy");
        // Each row has a button of this name, so a click by name could not pick the row. The
        // centre of the second row's button is turned into window coordinates instead.
        QTest::mouseClick(&screens.app.window(), Qt::LeftButton, {},
                          copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
        // The blanks at both ends must survive the copying.
        QCOMPARE(screens.app.clipboard->text, QStringLiteral(" sent code "));

        screens.app.click("errorBannerClose");
        QTRY_VERIFY(!screens.app.find("errorBannerText"));

        Router &router = *screens.app.container.read(routerProvider);
        screens.app.click("backButton");
        QCOMPARE(router.location(), QStringLiteral("/uid"));
        // The page and its list are really gone before the return, so the five rows found
        // afterwards must have been kept outside the screen.
        QTRY_VERIFY(!screens.app.find("codesList"));
        router.go(QStringLiteral("/mode"));
        QTRY_COMPARE(screens.rows().size(), 5);
        QCOMPARE(screens.app.textOf("entryCount"), QStringLiteral("5"));

        // Clearing asks first; cancelled, the rows stay.
        screens.clickToOpen(QStringLiteral("clearButton"), QStringLiteral("clearDialog"));
        QVERIFY(screens.app.textOf("clearDialogText").contains(QStringLiteral("(5)")));
        // Attached once the dialog is open and before the press that closes it, so exactly one
        // signal is due.
        QSignalSpy closed(screens.dialog(QStringLiteral("clearDialog")), SIGNAL(closed()));
        screens.app.click("clearCancelButton");
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(screens.app.textOf("entryCount"), QStringLiteral("5"));
        screens.clickToOpen(QStringLiteral("clearButton"), QStringLiteral("clearDialog"));
        screens.app.click("clearConfirmButton");
        QTRY_COMPARE(screens.app.textOf("entryCount"), QStringLiteral("0"));
        QVERIFY(!screens.isEnabled("clearButton"));
        QVERIFY(screens.app.find("emptyTableText"));
        // The fourth output is still held although its row has been cleared. It is ended here so
        // that nothing is left waiting when the test's objects go.
        screens.seams.service->heldOutputs[3].complete(true);
    }

    // Keys sent while Zantrel's own window has the focus would press its buttons: the code
    // fails with a reason the user can act on, nothing is typed, and the next code, with the
    // focus elsewhere, is typed.
    void aCodeIsNeverTypedIntoZantrelItself()
    {
        Screens screens(QStringLiteral("/mode"));
        screens.start();
        QTRY_VERIFY(screens.app.find("modeSelector"));
        screens.receiver().selectMode(ReceiverOutputMode::keyboard);
        *screens.seams.ownWindowFocused = true;
        screens.seams.send("z", "into zantrel");
        const QString reason = QStringLiteral("Окно Zantrel в фокусе, код не введён: переключитесь на программу, в которую "
                                              "нужно вводить коды");
        QTRY_COMPARE(screens.app.textOf("errorBannerText"), reason);
        // The refusal comes before the service is asked at all, not from the service.
        QCOMPARE(screens.seams.service->outputs.size(), size_t(0));
        *screens.seams.ownWindowFocused = false;
        screens.seams.send("t", "typed");
        QTRY_COMPARE(screens.seams.service->outputs.size(), size_t(1));
        QCOMPARE(screens.seams.service->outputs[0].code, QStringLiteral("typed"));
        // Newest first: row 0 is the typed code, row 1 the refused one, which keeps its reason in
        // the tool tip.
        QTRY_COMPARE(childText(screens.rows()[0], "statusLabel"), QStringLiteral("Вставлено"));
        QCOMPARE(childText(screens.rows()[1], "statusLabel"), QStringLiteral("Ошибка"));
        QCOMPARE(screens.rows()[1]->findChild<QQuickItem *>("rowStatus")->property("tooltip").toString(), reason);
    }

    // The save button opens the save dialog on a suggested file; the file chosen gets the
    // table, and a notice says where it went or why it could not.
    void tableIsSavedAsCsvThroughTheSaveDialog()
    {
        Screens screens(QStringLiteral("/mode"));
        screens.start();
        QTRY_VERIFY(screens.app.find("modeSelector"));
        // An empty table has nothing to save.
        QVERIFY(!screens.isEnabled("saveCsvButton"));
        // Holds a semicolon and quotation marks, the characters that force a CSV field to be
        // quoted.
        screens.seams.send(QStringLiteral("c1"), QStringLiteral("Код; \"первый\""));
        QTRY_VERIFY(screens.isEnabled("saveCsvButton"));

        screens.app.click("saveCsvButton");
        QObject *dialog = screens.dialog(QStringLiteral("csvDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        // The suggested name carries the current day in ISO form, year first, so files sort by
        // day. Only the end is compared, as the folder depends on the machine.
        QVERIFY(dialog->property("selectedFile").toUrl().toLocalFile().endsWith(
            QStringLiteral("/zantrel-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate))));

        // The user's choice, as whichever dialog the platform shows reports it.
        const auto choose = [dialog](const QString &path) {
            // Closed first, so that the wait for visible after the second press sees a new opening
            // and not the old one.
            QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
            dialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
            QVERIFY(QMetaObject::invokeMethod(dialog, "accepted"));
        };
        const QString path = screens.app.directory.filePath(QStringLiteral("saved.csv"));
        choose(path);
        QTRY_COMPARE(screens.app.textOf("snackBarText"), QStringLiteral("Таблица сохранена: ") + path);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding and show
        // the Cyrillic correctly.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        // The field is wrapped in quotes and each quote inside is doubled. The three at the end
        // are the doubled inner quote followed by the closing one.
        QVERIFY(bytes.contains("\"Код; \"\"первый\"\"\""));

        screens.app.click("saveCsvButton");
        QTRY_VERIFY(dialog->property("visible").toBool());
        // The folder named missing does not exist, so the file cannot be created. Only the start
        // of the notice is compared, since the rest is the reason.
        choose(screens.app.directory.filePath(QStringLiteral("missing/saved.csv")));
        QTRY_VERIFY(screens.app.textOf("snackBarText").startsWith(QStringLiteral("Не удалось сохранить таблицу: ")));
    }

    // A table file that cannot be read does not keep the screen from coming up: it is set
    // aside, and the fresh one keeps the next run's rows.
    void unreadableTableFileIsSetAsideAndTheScreenComesUp()
    {
        // Declared ahead of both Screens, so the folder is removed only after they are gone.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("received-codes.sqlite"));
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The file exists and is not empty, but one repeated byte is not the header an SQLite
        // database begins with.
        broken.write(QByteArray(8192, '\x5A'));
        broken.close();
        // Puts a history kept in a real file in place of the seam's. Call it before start(), while
        // the provider has not been read; the inner lambda copies the path because it runs later.
        const auto keepIn = [&path](Screens &screens) {
            screens.app.container.overrideWith(receiver::receivedHistoryProvider, [path](state::Ref &) -> std::shared_ptr<receiver::ReceivedHistory> {
                return std::make_shared<receiver::ReceivedHistoryFile>(path);
            });
        };
        {
            // The first run lives in a block of its own, so its history is released before the
            // second run opens the same path.
            Screens screens(QStringLiteral("/mode"));
            keepIn(screens);
            screens.start();
            QTRY_VERIFY(screens.app.find("modeSelector"));
            QVERIFY(screens.app.find("emptyTableText"));
            QVERIFY(!screens.app.find("errorBannerText"));
            screens.seams.send(QStringLiteral("k1"), QStringLiteral("сохранится"));
            QTRY_COMPARE(screens.app.textOf("entryCount"), QStringLiteral("1"));
        }
        // Exactly one file set aside: the broken one is kept under a new name, and the fresh file
        // was not treated the same way.
        QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("received-codes.sqlite.unreadable-*")}, QDir::Files).size(), 1);

        Screens again(QStringLiteral("/mode"));
        keepIn(again);
        again.start();
        QTRY_COMPARE(again.app.textOf("entryCount"), QStringLiteral("1"));
        // The count can be right before the row's item exists, so the wait also asks for an item
        // that is not null.
        QTRY_VERIFY(again.rows().size() == 1 && again.rows().front());
        QCOMPARE(childCode(again.rows().front()), QStringLiteral("сохранится"));
    }

    void modeScreenFitsTheDefaultWindow_data()
    {
        QTest::addColumn<bool>("banner");
        QTest::newRow("without the error banner") << false;
        QTest::newRow("with the error banner") << true;
    }

    void modeScreenFitsTheDefaultWindow()
    {
        QFETCH(bool, banner);
        Screens screens(QStringLiteral("/mode"));
        screens.seams.service->ports = {"COM1"};
        screens.store().setText(QStringLiteral("receiver_output_mode"), QStringLiteral("keyboard"));
        if (banner) {
            // One failing output among the twelve is enough for the banner, which takes its height
            // from the table.
            screens.seams.service->outputFailures.push_back(std::make_exception_ptr(StateError(QStringLiteral("keys refused"))));
        }
        // Settings stay folded, as a user with a stored mode finds them; opened, they would take
        // room the row count below depends on.
        screens.start(uid, Screens::Settings::asShown);
        // The number of rows that fit holds for this size alone, so a changed default shows up
        // here first.
        QCOMPARE(screens.app.window().size(), QSize(1024, 720));
        QTRY_VERIFY(screens.app.find("settingsSummary"));
        for (int index = 0; index < 12; ++index) {
            // Pads the index to four digits: 7 becomes 0007 and the code 4607001770007. Twelve
            // rows are more than the card can show, so there is something to scroll.
            screens.seams.send(QStringLiteral("m%1").arg(index), QStringLiteral("460700177%1").arg(index, 4, 10, QLatin1Char('0')));
        }
        QTRY_COMPARE(screens.app.textOf("entryCount"), QStringLiteral("12"));
        QTRY_COMPARE(bool(screens.app.find("errorBannerText")), banner);
        QVERIFY(QQuickTest::qWaitForPolish(&screens.app.window()));

        // Rows wholly in view, above the footer.
        QQuickItem *list = screens.app.find("codesList");
        const qreal footerTop = screens.app.find("footer")->mapToScene(QPointF(0, 0)).y();
        // List, rows and footer have different parents, so all are compared in scene coordinates.
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        QVERIFY2(view.bottom() <= footerTop, qPrintable(QStringLiteral("%1 > %2").arg(view.bottom()).arg(footerTop)));
        int shown = 0;
        for (QQuickItem *row : screens.rows()) {
            // Null entries are rows not created. A row cut by the edge is not contained in the
            // view and does not count.
            if (row && view.contains(row->mapRectToScene(QRectF(0, 0, row->width(), row->height())))) {
                ++shown;
            }
        }
        // An error, until closed, takes one row's room.
        QVERIFY2(shown >= (banner ? 9 : 10), qPrintable(QString::number(shown)));

        // The columns fit the card; the vertical scroll bar stands inside it.
        QQuickItem *viewport = screens.app.find("tableViewport");
        // Content no wider than its viewport means that there is no scrolling sideways.
        QVERIFY(viewport->property("contentWidth").toReal() <= viewport->width());
        QQuickItem *card = screens.app.find("codesTable");
        QQuickItem *scrollBar = screens.app.find("rowsScrollBar");
        QVERIFY(scrollBar);
        const QRectF cardArea = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QVERIFY(cardArea.contains(scrollBar->mapRectToScene(QRectF(0, 0, scrollBar->width(), scrollBar->height()))));
        // The size of a scroll bar is the visible share of the content; below 1.0 some rows are
        // out of view.
        QVERIFY(scrollBar->property("size").toReal() < 1.0);

        // The sender's 36 characters do not fit its column: elided, whole in the tool tip's text.
        QQuickItem *row = screens.rows().constFirst();
        QCOMPARE(childText(row, "rowSender"), uid);
        auto *shownSender = row->findChild<QQuickItem *>("rowSenderText");
        const QString shownText = shownSender->property("text").toString();
        // The text is cut in the middle at the ellipsis, U+2026. The part before it must begin the
        // UID and the part after it must end it: from 3f2a…0718 the parts would be 3f2a and 0718.
        QVERIFY(shownText.contains(QChar(0x2026)));
        QVERIFY(uid.startsWith(shownText.section(QChar(0x2026), 0, 0)));
        QVERIFY(uid.endsWith(shownText.section(QChar(0x2026), 1)));
        QVERIFY(shownSender->property("contentWidth").toReal() <= 210);
    }

    // However narrow the window (a tiling desktop gave it 342 px), the codes, their results and
    // the table's buttons stay in view without scrolling sideways, the settings folded to a line
    // that names them; a marking code's GS shows as a tag, the row keeping the code itself.
    void narrowWindowsKeepCodesAndResultsInView_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("senderShown");
        QTest::newRow("tiled, 342 wide") << QSize(342, 720) << false;
        QTest::newRow("640 by 520") << QSize(640, 520) << false;
        QTest::newRow("default 1024 by 720") << QSize(1024, 720) << true;
    }

    void narrowWindowsKeepCodesAndResultsInView()
    {
        QFETCH(QSize, size);
        QFETCH(bool, senderShown);
        Screens screens(QStringLiteral("/mode"));
        screens.store().setText(QStringLiteral("receiver_output_mode"), QStringLiteral("keyboard"));
        // Stored ahead of start(); it shows up in the summary line and as index 2 of the picker.
        screens.store().setText(QStringLiteral("receiver_group_separator"), QStringLiteral("omit"));
        screens.start(uid, Screens::Settings::asShown);
        // Resized after the start, so the page has to adapt while running.
        screens.app.window().resize(size);
        const QString gs(QChar(char16_t(0x1D)));
        // Three parts joined by two separators, so both must appear as tags in the shown text and
        // unchanged in the stored code.
        const QString markingCode = QStringLiteral("0104600439931256215Nt3vh") + gs + QStringLiteral("91EE06") + gs + QStringLiteral("92ab");
        screens.seams.send(QStringLiteral("m1"), markingCode);
        QTRY_COMPARE(screens.app.textOf("entryCount"), QStringLiteral("1"));
        QTRY_VERIFY(screens.app.find("settingsSummary"));
        QCOMPARE(screens.app.textOf("settingsSummaryText"), QStringLiteral("Клавиатура · после кода: ничего · GS: не вводится"));
        QVERIFY(!screens.app.find("modeSelector"));
        QVERIFY(QQuickTest::qWaitForPolish(&screens.app.window()));

        const QRectF window(QPointF(0, 0), QSizeF(size));
        // True only for an item that exists and lies wholly inside the window; one cut off at the
        // edge fails.
        const auto inWindow = [&](QQuickItem *item) {
            return item && window.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
        };
        QQuickItem *row = screens.rows().constFirst();
        QVERIFY(row);
        for (const char *name : {"rowCode", "rowStatus", "rowCopy"}) {
            QVERIFY2(inWindow(row->findChild<QQuickItem *>(QLatin1String(name))), name);
        }
        // The sender item is there at every width; narrow windows only hide it.
        QCOMPARE(row->findChild<QQuickItem *>(QStringLiteral("rowSender"))->isVisible(), senderShown);
        QQuickItem *viewport = screens.app.find("tableViewport");
        QVERIFY(viewport->property("contentWidth").toReal() <= viewport->width());
        for (const char *name : {"saveCsvButton", "clearButton", "expandSettingsButton", "entryCount"}) {
            QVERIFY2(inWindow(screens.app.find(QLatin1String(name))), name);
        }
        QCOMPARE(childCode(row), markingCode);
        // The letters GS between two hair spaces, U+200A. These characters belong to the shown
        // text alone; the row's code still has the single control character.
        const QString tag = QStringLiteral("\u200AGS\u200A");
        QCOMPARE(shownCode(row), QStringLiteral("0104600439931256215Nt3vh") + tag + QStringLiteral("91EE06") + tag + QStringLiteral("92ab"));

        // Opened, the settings show the GS choice; the table keeps its place below them.
        screens.app.click("expandSettingsButton");
        QTRY_VERIFY(screens.app.find("groupSeparatorPicker"));
        QCOMPARE(screens.app.find("groupSeparatorPicker")->property("currentIndex").toInt(), 2);
        screens.app.click("foldSettingsButton");
        QTRY_VERIFY(screens.app.find("settingsSummary"));
    }

    void tableModelAppliesChangesWithoutReset()
    {
        ReceivedCodesModel model;
        // Watches the signals the model sends and fails the test when they do not agree with its
        // rows, on top of the checks below.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        model.setEntries({entry("b"), entry("a")});
        // Filling the empty model is one insertion of two rows and the new head a second one, so
        // two signals in all. Arguments 1 and 2 are the first and last row, both 0 for the head.
        model.setEntries({entry("cc"), entry("b"), entry("a")}); // a new head row
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.last().at(1).toInt(), 0);
        QCOMPARE(inserted.last().at(2).toInt(), 0);

        model.setEntries({entry("ddd"), entry("cc"), entry("b")}); // the oldest falls off
        QCOMPARE(removed.size(), 1);
        // Row 2 is where the oldest entry stands before the new head goes in; after it the entry
        // would be at 3. So the removal is signalled first.
        QCOMPARE(removed.last().at(1).toInt(), 2);

        model.setEntries({entry("ddd"), entry("cc", ReceivedQrStatus::outputFailed), entry("b")});
        // A single signal over the whole test so far: moving rows up or down does not count as
        // changing them, only the new status of cc does.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.last().at(0).toModelIndex().row(), 1);
        QCOMPARE(model.data(model.index(1), ReceivedCodesModel::StatusLabelRole).toString(), QStringLiteral("Ошибка"));

        // Even emptying the table goes by removed rows; a reset would make the view rebuild
        // everything and lose its position.
        model.setEntries({});
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(resets.size(), 0);
    }

    void formatTime_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        // The 999 milliseconds are cut off, not rounded up to 04.
        QTest::newRow("leading zeros") << QTime(9, 5, 3, 999) << "09:05:03";
        QTest::newRow("midnight") << QTime(0, 0) << "00:00:00";
        QTest::newRow("afternoon") << QTime(23, 59, 59) << "23:59:59";
    }

    void formatTime()
    {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        // Built from local time and turned into milliseconds since the epoch, so the expected text
        // holds in whatever time zone the test runs.
        const QDateTime local(QDate(2024, 3, 15), time, Qt::LocalTime);
        const receiver::ReceivedAt moment{std::chrono::milliseconds(local.toMSecsSinceEpoch())};
        // Qualified because inside this class the plain name means the test slot.
        QCOMPARE(zantrel::formatTime(moment), text);
    }
};

// These tests open windows and use the clipboard seam, so they need a full GUI application and not
// just a core one.
QTEST_MAIN(ReceiverScreensTest)
#include "receiver_screens_test.moc"

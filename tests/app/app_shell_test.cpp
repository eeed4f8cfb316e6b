/*
 * Loads the QML window in a test harness, publishes connection states into it and checks the texts
 * and buttons that named items show for them. Apart from initialRoute(), which needs only a
 * Router, each test has its own harness and follows one order: provider overrides first, then
 * load(), then a published state. Where the view changes later through the event loop the checks
 * poll; where the effect must be there when the call returns they compare at once.
 */
#include "app/router.h"
#include "support/qml_app_harness.h"

#include <QElapsedTimer>
#include <QQuickStyle>
#include <QTest>

using namespace zantrel;
using namespace zantrel::test;

namespace {
const QString uid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");
}

// QTest runs the private slots as tests; a slot ending in _data fills the rows on which the slot
// of the same name without the ending is repeated, and columns are fetched by the names given
// there.
class AppShellTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void loadingFirstThenStartScreenWithFooter()
    {
        QmlAppHarness app;
        app.load();
        QCOMPARE(app.textOf("statusTitle"), QStringLiteral("Подключаемся к серверу"));
        QVERIFY(!app.find("footerUid"));

        app.publishConnected(uid);
        QTRY_COMPARE(app.textOf("pageTitle"), QStringLiteral("Выберите режим"));
        QCOMPARE(app.textOf("footerUid"), "UUID: " + uid);
        QCOMPARE(app.textOf("copyButton"), QStringLiteral("Копировать"));
        QVERIFY(!app.find("statusTitle"));
    }

    void noFooterWithoutUid()
    {
        QmlAppHarness app;
        app.load();
        // A connected app with an empty UID is a valid state: the start screen comes up all the
        // same, only the footer is left out.
        app.publishConnected(QString());
        QTRY_COMPARE(app.textOf("pageTitle"), QStringLiteral("Выберите режим"));
        QVERIFY(!app.find("footerUid"));
    }

    void startButtonsGoToTheirRoles_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("destination");
        QTest::newRow("receiver") << "/start" << "receiverButton" << "/uid";
        QTest::newRow("source") << "/start" << "sourceButton" << "/target";
        QTest::newRow("history shows the start screen") << "/history" << "sourceButton" << "/target";
    }

    void startButtonsGoToTheirRoles()
    {
        QFETCH(QString, start);
        QFETCH(QString, button);
        QFETCH(QString, destination);
        QmlAppHarness app;
        app.load();
        app.publishConnected(uid);
        Router &router = *app.container.read(routerProvider);
        router.go(start);
        // The title is awaited first because the click needs the button of the new page; the
        // location, in contrast, must have changed when click() returns.
        QTRY_COMPARE(app.textOf("pageTitle"), QStringLiteral("Выберите режим"));
        app.click(button);
        QCOMPARE(router.location(), destination);
    }

    void unknownInitialRouteShowsNotFound()
    {
        QmlAppHarness app;
        // An unknown route must be kept and named on the page rather than replaced by "/start", as
        // initialRoute() expects for an empty route or "/".
        app.container.overrideWithValue(initialRouteProvider, QStringLiteral("/nowhere"));
        app.load();
        app.publishConnected(uid);
        QTRY_VERIFY(app.find("notFoundText"));
        QVERIFY(app.textOf("notFoundText").contains(QStringLiteral("/nowhere")));
    }

    // The second column is the Router's location right after construction: an empty route and "/"
    // become "/start", and a query is cut off, so "/uid?x=1" gives "/uid".
    void initialRoute_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("location");
        QTest::newRow("none") << QString() << "/start";
        QTest::newRow("root") << "/" << "/start";
        QTest::newRow("own route") << "/target" << "/target";
        QTest::newRow("uri with query") << "/uid?x=1" << "/uid";
    }

    void initialRoute()
    {
        QFETCH(QString, route);
        QFETCH(QString, location);
        QCOMPARE(Router(route).location(), location);
    }

    void copyFeedbackLastsTwoSecondsFromTheFirstPress()
    {
        QmlAppHarness app;
        app.load();
        app.publishConnected(uid);
        QTRY_VERIFY(app.find("copyButton"));

        QElapsedTimer sinceFirstPress;
        app.click("copyButton");
        // Started after the click, so it can read a little less than the time the label has really
        // been shown; the lower bound of 1900 ms leaves room for that.
        sinceFirstPress.start();
        QCOMPARE(app.textOf("copyButton"), QStringLiteral("Скопировано"));
        QCOMPARE(app.clipboard->text, uid); // the UID alone

        // The second press falls in the middle of the two seconds. It must keep the label without
        // starting the wait anew, which the upper bound of 2900 ms tells apart from a restart.
        QTest::qWait(1000);
        app.click("copyButton");
        QCOMPARE(app.textOf("copyButton"), QStringLiteral("Скопировано"));
        QTRY_COMPARE_WITH_TIMEOUT(app.textOf("copyButton"), QStringLiteral("Копировать"), 5000);
        // Cleared by the first press's wait, not by the second one's (which ends at 3 s).
        QVERIFY2(sinceFirstPress.elapsed() >= 1900 && sinceFirstPress.elapsed() < 2900,
                 qPrintable(QString::number(sinceFirstPress.elapsed())));
    }

    // The label may change only after a copy that succeeded, so with a failing clipboard it must
    // still offer to copy right after the click.
    void failedCopyShowsNothing()
    {
        QmlAppHarness app;
        app.clipboard->fails = true;
        app.load();
        app.publishConnected(uid);
        QTRY_VERIFY(app.find("copyButton"));
        app.click("copyButton");
        QCOMPARE(app.textOf("copyButton"), QStringLiteral("Копировать"));
    }

    void reconnectionRebuildsScreenAndFooter()
    {
        QmlAppHarness app;
        app.load();
        app.publishConnected(uid);
        QTRY_VERIFY(app.find("copyButton"));
        // The QPointer turns null when the item is deleted, which is how the check below tells a
        // removed screen from a hidden one.
        QPointer<QQuickItem> screen = app.find("pageTitle");
        // Puts the old footer into its copied state, so that the label found after the
        // reconnection shows whether the footer was built anew or kept.
        app.click("copyButton");

        app.publish(ConnectionPhase::connecting, 1);
        QTRY_COMPARE(app.textOf("statusTitle"), QStringLiteral("Подключаемся к серверу"));
        QVERIFY(!app.find("footerUid"));
        QTRY_VERIFY(!screen); // removed, not hidden

        app.publishConnected(uid);
        QTRY_COMPARE(app.textOf("pageTitle"), QStringLiteral("Выберите режим"));
        QCOMPARE(app.textOf("copyButton"), QStringLiteral("Копировать")); // a new footer
        QVERIFY(app.find("pageTitle") != nullptr);
    }

    // The phase picks the view together with the error's presence: while connecting an error is
    // ignored, and waiting or exhausted without an error still looks like connecting. The retry
    // button needs both the exhausted phase and an error.
    void statusScreen_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<int>("errorAttempt");      // -1: none
        QTest::addColumn<int>("errorMaxAttempts"); // -1: none
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("attemptsText");
        QTest::addColumn<bool>("retryButton");

        const int connecting = int(ConnectionPhase::connecting);
        const int waiting = int(ConnectionPhase::waitingForAutomaticRetry);
        const int exhausted = int(ConnectionPhase::attemptsExhausted);
        const QString connectingTitle = QStringLiteral("Подключаемся к серверу");
        const auto connectingSubtitle = [](int a) {
            return QStringLiteral("Попытка %1 из 3. Регистрируем или авторизуем устройство…").arg(a);
        };
        // Must stay equal to the text that statusScreen() puts into its ConnectionException, since
        // the view shows it unchanged as the subtitle.
        const QString message = QStringLiteral("Не удалось подключиться к серверу: Connection refused");
        const QString allFailed
            = QStringLiteral("Все 3 попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз.");

        QTest::newRow("connecting") << connecting << 2 << false << -1 << -1 << connectingTitle << connectingSubtitle(2) << QString() << false;
        QTest::newRow("attempt 0 clamps to 1") << connecting << 0 << false << -1 << -1 << connectingTitle << connectingSubtitle(1) << QString() << false;
        QTest::newRow("attempt 7 clamps to 3") << connecting << 7 << false << -1 << -1 << connectingTitle << connectingSubtitle(3) << QString() << false;
        QTest::newRow("connecting ignores a leftover error") << connecting << 2 << true << 1 << 3 << connectingTitle << connectingSubtitle(2) << QString() << false;
        QTest::newRow("waiting without error") << waiting << 2 << false << -1 << -1 << connectingTitle << connectingSubtitle(2) << QString() << false;
        QTest::newRow("exhausted without error") << exhausted << 3 << false << -1 << -1 << connectingTitle << connectingSubtitle(3) << QString() << false;
        QTest::newRow("waiting") << waiting << 1 << true << 1 << 3 << QStringLiteral("Не удалось подключиться") << message
                                 << QStringLiteral("Попытка 1 из 3 завершилась неудачно. Следующая начнется автоматически через 3 секунды.")
                                 << false;
        // The attempt comes from the error here, not from the published state: with 3 published
        // and 5 in the error the text says 5, and the clamping used while connecting does not
        // apply.
        QTest::newRow("waiting, error attempt unclamped") << waiting << 3 << true << 5 << 3 << QStringLiteral("Не удалось подключиться") << message
                                 << QStringLiteral("Попытка 5 из 3 завершилась неудачно. Следующая начнется автоматически через 3 секунды.")
                                 << false;
        // Without an attempt number but with a maximum, the text falls back to the one for all
        // attempts failed, yet no retry button appears because the phase is still waiting.
        QTest::newRow("waiting, error without attempt") << waiting << 1 << true << -1 << 3 << QStringLiteral("Не удалось подключиться")
                                                        << message << allFailed << false;
        QTest::newRow("exhausted") << exhausted << 3 << true << 3 << 3 << QStringLiteral("Сервер недоступен") << message << allFailed << true;
        QTest::newRow("exhausted without maximum") << exhausted << 3 << true << -1 << -1 << QStringLiteral("Сервер недоступен") << message
                                                   << QStringLiteral("Подключиться автоматически не удалось. Попробуйте еще раз.") << true;
    }

    void statusScreen()
    {
        QFETCH(int, phase);
        QFETCH(int, attempt);
        QFETCH(bool, hasError);
        QFETCH(int, errorAttempt);
        QFETCH(int, errorMaxAttempts);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, attemptsText);
        QFETCH(bool, retryButton);

        QmlAppHarness app;
        app.load();
        std::optional<ConnectionException> error;
        if (hasError) {
            // The value -1 in the table stands for an absent number and becomes nullopt here; with
            // hasError false no exception is published at all.
            error = ConnectionException(QStringLiteral("Не удалось подключиться к серверу: Connection refused"),
                                        errorAttempt < 0 ? std::nullopt : std::optional<int>(errorAttempt),
                                        errorMaxAttempts < 0 ? std::nullopt : std::optional<int>(errorMaxAttempts), true);
        }
        app.publish(ConnectionPhase(phase), attempt, std::nullopt, error);
        QTRY_COMPARE(app.textOf("statusTitle"), title);
        QTRY_COMPARE(app.textOf("statusSubtitle"), subtitle);
        // An empty text in the table means that the item must not exist, for which textOf()
        // returns "<absent>".
        QCOMPARE(app.textOf("attemptsText"), attemptsText.isEmpty() ? QStringLiteral("<absent>") : attemptsText);
        QCOMPARE(app.find("retryButton") != nullptr, retryButton);
    }

    // The words follow Russian plural rules: 1 and 21 take "секунду", 2 takes "секунды", and 5, 11
    // and 12 take "секунд". Parts of a second round up first, so 1500 ms counts as 2 and 50 ms as
    // 1.
    void statusScreenNamesTheRetryDelayOfTheSettings_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("words");
        QTest::newRow("one") << 1000 << QStringLiteral("1 секунду");
        QTest::newRow("two to four") << 2000 << QStringLiteral("2 секунды");
        QTest::newRow("five and up") << 5000 << QStringLiteral("5 секунд");
        QTest::newRow("eleven is not one") << 11000 << QStringLiteral("11 секунд");
        QTest::newRow("twelve is not two") << 12000 << QStringLiteral("12 секунд");
        QTest::newRow("twenty-one") << 21000 << QStringLiteral("21 секунду");
        QTest::newRow("part of a second rounds up") << 1500 << QStringLiteral("2 секунды");
        QTest::newRow("under a second") << 50 << QStringLiteral("1 секунду");
    }

    void statusScreenNamesTheRetryDelayOfTheSettings()
    {
        QFETCH(int, delayMs);
        QFETCH(QString, words);
        QmlAppHarness app;
        app.container.overrideWithValue(connectionRetryDelayProvider, std::chrono::milliseconds(delayMs));
        app.load();
        app.publish(ConnectionPhase::waitingForAutomaticRetry, 1, std::nullopt,
                    ConnectionException(QStringLiteral("x"), 1, ConnectionNotifier::maxAttempts, true));
        QTRY_COMPARE(app.textOf("attemptsText"),
                     QStringLiteral("Попытка 1 из 3 завершилась неудачно. Следующая начнется автоматически через %1.").arg(words));
    }

    // After repeated drops the wait is the back-off pause, not the usual three seconds.
    void statusScreenShowsThePauseAfterRepeatedDrops()
    {
        QmlAppHarness app;
        app.load();
        const QString dropped = QStringLiteral("Соединение с сервером обрывается сразу после подключения (обрывов подряд: 3)");
        // The error carries no attempt numbers but a pause of its own, so the text drops "Попытка
        // 1 из 3" and names that pause: 2500 ms show as "3 с.", though the published attempt is 1.
        app.publish(ConnectionPhase::waitingForAutomaticRetry, 1, std::nullopt,
                    ConnectionException(dropped, std::nullopt, std::nullopt, true, std::chrono::milliseconds(2500)));
        QTRY_COMPARE(app.textOf("statusTitle"), QStringLiteral("Не удалось подключиться"));
        QCOMPARE(app.textOf("statusSubtitle"), dropped);
        QCOMPARE(app.textOf("attemptsText"), QStringLiteral("Следующая попытка начнется автоматически через 3 с."));
        QVERIFY(app.find("retryButton") == nullptr);
    }

    void viewFadesOnlyWhenItsKeyChanges()
    {
        QmlAppHarness app;
        app.load();
        const auto shownView = [&] { return app.find("viewSwitcher")->property("currentItem").value<QQuickItem *>(); };
        const ConnectionException failure(QStringLiteral("x"), 1, 3, true);

        // Kept in a QPointer, since the old view may be deleted after the fade and a plain pointer
        // compared later would dangle.
        QPointer<QQuickItem> first = shownView();
        app.publish(ConnectionPhase::connecting, 1);
        QCOMPARE(shownView(), first.data()); // same key "connecting-1": redrawn in place

        app.publish(ConnectionPhase::waitingForAutomaticRetry, 1, std::nullopt, failure);
        QTRY_COMPARE(app.textOf("statusTitle"), QStringLiteral("Не удалось подключиться"));
        QPointer<QQuickItem> errorView = shownView();
        QVERIFY(errorView != first);
        QCOMPARE(errorView->property("viewKey").toString(), QStringLiteral("connection-error"));

        app.publish(ConnectionPhase::attemptsExhausted, 3, std::nullopt, ConnectionException(QStringLiteral("y"), 3, 3, false));
        // Waiting and exhausted share the key "connection-error", so the item must stay the same
        // while its title and button change within it.
        QCOMPARE(shownView(), errorView.data()); // error to error: no fade
        QTRY_COMPARE(app.textOf("statusTitle"), QStringLiteral("Сервер недоступен"));
        QVERIFY(app.find("retryButton"));

        app.publish(ConnectionPhase::connecting, 1);
        QTRY_VERIFY(shownView() != errorView.data());
        QCOMPARE(shownView()->property("viewKey").toString(), QStringLiteral("connecting-1"));
    }

    void retryButtonStartsANewCycle()
    {
        QmlAppHarness app;
        app.load();
        app.publish(ConnectionPhase::attemptsExhausted, 3, std::nullopt, ConnectionException(QStringLiteral("x"), 3, 3, false));
        QTRY_VERIFY(app.find("retryButton"));
        QTRY_VERIFY(!app.find("viewSwitcher")->property("busy").toBool()); // input waits for the fade
        // Publishing states must not touch the storage; the empty list makes sure that the "read"
        // found after the click comes from the new cycle.
        QVERIFY(app.storage->operations.isEmpty());
        app.click("retryButton");
        QTRY_COMPARE(app.storage->operations, QStringList({"read"})); // the cycle read the token
        // Its first attempt fails against the closed port and is reported as attempt 1 of 3.
        QTRY_COMPARE(app.textOf("attemptsText"),
                     QStringLiteral("Попытка 1 из 3 завершилась неудачно. Следующая начнется автоматически через 3 секунды."));
    }
};

QTEST_MAIN(AppShellTest)
#include "app_shell_test.moc"

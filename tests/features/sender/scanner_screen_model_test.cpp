/*
 * Drives a ScannerScreenModel without any user interface against a scripted relay peer, and checks
 * the states it publishes, the frames that leave the device and the preferences it writes. A test
 * builds a Fixture, waits for connected(), creates a model, then calls setCode() and send(). The
 * model's signals go into a StateLog, while the frames are read back from the peer's side. Script
 * and peer share one object, so a test changes how a send is answered by writing to it first.
 * Acknowledgements and time-outs arrive only while a QTRY or qWait call runs the event loop.
 */
#include "core/wire/json.h"
#include "core/state/container_scope.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/scanner_screen_model.h"
#include "features/sender/sender_timings.h"
#include "features/sender/target_uid_provider.h"
#include "support/send_script.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

using namespace zantrel;
using namespace zantrel::test;
using namespace std::chrono_literals;

// Lets the answer be a data column, for addColumn and QFETCH. The macro has to stand outside any
// namespace, hence the full name.
Q_DECLARE_METATYPE(zantrel::test::SendScript::Answer)

namespace {

// One source device, connected to a scripted relay, with otherUid selected as the receiver.
struct Fixture {
    std::shared_ptr<SendScript> script = std::make_shared<SendScript>();
    ConnectionHarness device; // acknowledgements time out after 300 ms
    // Built from the device's container, so it must be declared after the device; it is then also
    // destroyed before it.
    state::ContainerScope scope{device.container};

    // The first time is how long the delivered notice stays, the second how long a camera notice
    // stays.
    explicit Fixture(SenderTimings timings = {400ms, 300ms})
    {
        // The short times and the scripted answers are in place before start(), so nothing can
        // read the product times or send to a peer that has no script yet.
        device.container.overrideWithValue(senderTimingsProvider, timings);
        answerSends(device.peer, script);
        device.start();
        device.container.read(targetUidProvider)->select(otherUid);
    }

    [[nodiscard]] bool connected() { return device.container.read(connectionProvider)->state().phase == ConnectionPhase::connected; }

    // Looks at the newest connection alone, so it needs at least one to exist: wait for
    // connected() first. The quotes in the search text make it match the whole type value rather
    // than a longer word containing it.
    [[nodiscard]] QStringList sentFrames() const
    {
        QStringList sent;
        for (const QString &frame : device.peer.framesOf(device.peer.connectionCount() - 1)) {
            if (frame.contains(QLatin1String("\"relay.send\""))) {
                sent << frame;
            }
        }
        return sent;
    }

    // Collects the frames again at each call and counts from 0 in the order they were sent. The
    // frame must already have arrived, since at() does not accept an index past the end.
    [[nodiscard]] QString sentId(int index) const
    {
        return QString::fromStdString(wire::Json::parse(sentFrames().at(index).toStdString()).at("id").get<std::string>());
    }

    // Reads the stored list itself, not the provider's copy, so it shows what a delivery really
    // wrote. A key that was never written counts as an empty list.
    [[nodiscard]] QStringList recent() const { return device.preferences->textList(RecentTargetUidsRepository::preferenceKey).value_or(QStringList()); }
};

// "ready", "sending", "delivered" or "failed: {text}", each time the model publishes.
class StateLog
{
public:
    // Records changes from here on, not the state at the start, which is why the expected lists
    // begin with "sending" and not with "ready". The model is also the connection's context, so
    // the connection ends with it.
    explicit StateLog(ScannerScreenModel &model)
    {
        QObject::connect(&model, &ScannerScreenModel::deliveryStateChanged, &model, [this, &model] { states << describe(model); });
    }

    // The order of the checks matters: sending wins over delivered, and an error text is looked at
    // only when neither holds.
    static QString describe(const ScannerScreenModel &model)
    {
        if (model.sending()) {
            return QStringLiteral("sending");
        }
        if (model.delivered()) {
            return QStringLiteral("delivered");
        }
        return model.errorText().isEmpty() ? QStringLiteral("ready") : QStringLiteral("failed: ") + model.errorText();
    }

    QStringList states;
};

} // namespace

class ScannerScreenModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The other tests run with shortened waits, so a changed default would go unnoticed without
    // this one.
    void realWaitsAreTheProductOnes()
    {
        QCOMPARE(SenderTimings{}.deliveredNotice, 2000ms);
        QCOMPARE(SenderTimings{}.cameraNotice, 4000ms);
        QCOMPARE(ConnectionTimeouts{}.acknowledgement, 10000ms);
    }

    void deliversTheTrimmedCodeAndShowsTheNotice()
    {
        Fixture fixture;
        QTRY_VERIFY(fixture.connected());
        const auto recentList = fixture.device.container.read(recentTargetUidsProvider);
        // The list has to finish loading first; otherwise the stale check after the delivery could
        // not be put down to the delivery.
        QTRY_COMPARE(recentList->snapshot().value, QStringList());

        ScannerScreenModel model;
        StateLog log(model);
        QCOMPARE(model.receiverText(), "UID получателя: " + otherUid);
        model.setCode(QStringLiteral(" \tКод 1\nстрока 2\n"));
        const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
        model.send();
        // Checked with no event loop in between: send() publishes "sending" before it returns.
        QCOMPARE(log.states, QStringList({"sending"}));
        QTRY_COMPARE(log.states, QStringList({"sending", "delivered"}));
        // The clock is cut to whole milliseconds, so the upper bound gets one more. An id made at
        // 5000700 µs lies above 5000 ms * 1000 = 5000000, but below 5001000.
        const qint64 after = QDateTime::currentMSecsSinceEpoch() * 1000 + 1000;

        // Exactly one frame, the payload carrying the code without its outer white space.
        QCOMPARE(fixture.sentFrames().size(), 1);
        const QString id = fixture.sentId(0);
        // Compares the whole text, so the order of the keys and the unescaped Cyrillic are fixed
        // too. In the raw literal \n is the two-character JSON escape, not a line break.
        QCOMPARE(fixture.sentFrames().at(0),
                 QStringLiteral(R"({"type":"relay.send","id":"%1","to":"%2","payload":{"qr_code":"Код 1\nстрока 2"}})").arg(id, otherUid));
        // The middle part is the time in microseconds in base 36, with lower-case digits and no
        // leading zero. The last part is the count of sends on this screen, from 0.
        const auto idParts = QRegularExpression(QStringLiteral("^scan-([0-9a-z]+)-0$")).match(id);
        QVERIFY2(idParts.hasMatch(), qPrintable(id));
        QVERIFY(!idParts.captured(1).startsWith(QLatin1Char('0')));
        bool ok = false;
        const qint64 micros = idParts.captured(1).toLongLong(&ok, 36);
        QVERIFY(ok && micros >= before && micros <= after);

        QCOMPARE(model.code(), QString());
        QCOMPARE(fixture.recent(), QStringList({otherUid}));
        QVERIFY(recentList->isStale()); // reloaded at the target screen's next read
        QTRY_COMPARE(log.states, QStringList({"sending", "delivered", "ready"}));
    }

    void idsCountPerScreen()
    {
        Fixture fixture;
        QTRY_VERIFY(fixture.connected());
        for (int screen = 0; screen < 2; ++screen) {
            ScannerScreenModel model;
            for (const QString &code : {QStringLiteral("a"), QStringLiteral("b")}) {
                model.setCode(code);
                model.send();
                // The next send() clears delivered at once, so in the second round this waits for
                // the second delivery and cannot pass on the first one's notice.
                QTRY_VERIFY(model.delivered());
            }
        }
        QCOMPARE(fixture.sentFrames().size(), 4);
        QVERIFY(fixture.sentId(0).endsWith(QLatin1String("-0")));
        QVERIFY(fixture.sentId(1).endsWith(QLatin1String("-1")));
        QVERIFY(fixture.sentId(2).endsWith(QLatin1String("-0"))); // a new screen starts again
        QVERIFY(fixture.sentId(3).endsWith(QLatin1String("-1")));
        // Both end in "-0"; the time in the middle keeps the ids of two screens apart.
        QVERIFY(fixture.sentId(0) != fixture.sentId(2));
    }

    void aSecondDeliveryRestartsTheNotice()
    {
        Fixture fixture({1000ms, 300ms});
        QTRY_VERIFY(fixture.connected());
        ScannerScreenModel model;
        StateLog log(model);
        model.setCode(QStringLiteral("first"));
        model.send();
        QTRY_VERIFY(model.delivered());
        QElapsedTimer sinceFirst;
        sinceFirst.start();

        // Half of the 1000 ms notice passes, so the two notices end about 500 ms apart, which
        // leaves room to look between their ends.
        QTest::qWait(500);
        model.setCode(QStringLiteral("second"));
        model.send();
        QVERIFY(!model.delivered()); // the first notice goes at once
        QTRY_VERIFY(model.delivered());
        // Past the first notice's end, the second one still shows.
        QTest::qWait(static_cast<int>(1250 - sinceFirst.elapsed()));
        // About 1250 ms after the first delivery: its notice would have ended at 1000 ms, while
        // the second, begun after 500 ms, lasts until at least 1500 ms.
        QVERIFY(model.delivered());
        QTRY_VERIFY(!model.delivered());
        QCOMPARE(log.states, QStringList({"sending", "delivered", "sending", "delivered", "ready"}));
    }

    void failuresShowTheirText_data()
    {
        QTest::addColumn<SendScript::Answer>("answer");
        QTest::addColumn<bool>("storeBroken");
        QTest::addColumn<QString>("expected"); // {id} stands for the message id
        QTest::addColumn<QStringList>("recentAfter");
        QTest::newRow("server error for this id") << SendScript::Answer::errorForThisId << false
                                                  << "receiver_offline: Получатель не в сети" << QStringList();
        // An error that names another message must not end this send, so the result is the same
        // time-out as with no answer at all.
        QTest::newRow("error for another id, then time-out") << SendScript::Answer::errorForAnotherId << false
                                                             << "Сервер не подтвердил доставку сообщения {id} вовремя" << QStringList();
        QTest::newRow("no acknowledgement") << SendScript::Answer::silence << false
                                            << "Сервер не подтвердил доставку сообщения {id} вовремя" << QStringList();
        // The relay confirms, but remembering the receiver then fails, and the screen shows that
        // failure in place of the notice.
        QTest::newRow("store fails after the delivery") << SendScript::Answer::deliver << true
                                                        << "the value under recent_target_uids is not a list of texts" << QStringList();
    }

    void failuresShowTheirText()
    {
        QFETCH(SendScript::Answer, answer);
        QFETCH(bool, storeBroken);
        QFETCH(QString, expected);
        QFETCH(QStringList, recentAfter);
        Fixture fixture;
        fixture.script->answer = answer;
        if (storeBroken) {
            // Writes a value of the wrong type behind the store's back. The temporary QSettings is
            // destroyed at the end of the statement, which writes the file out.
            QSettings(fixture.device.directory.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat)
                .setValue(RecentTargetUidsRepository::preferenceKey, QByteArray("\x01"));
            // Makes sure the store really refuses the value; if it read it as a list, this row
            // would test an ordinary delivery.
            QVERIFY_THROWS_EXCEPTION(PlatformError, (void)fixture.device.preferences->textList(RecentTargetUidsRepository::preferenceKey));
        }
        QTRY_VERIFY(fixture.connected());
        ScannerScreenModel model;
        StateLog log(model);
        model.setCode(QStringLiteral("code"));
        model.send();
        // Waits for the number of states first, because the expected text needs the message id,
        // and that is known only once the frame has been sent.
        QTRY_COMPARE(log.states.size(), 2);
        const QString text = expected.replace(QStringLiteral("{id}"), fixture.sentId(0));
        QCOMPARE(log.states, QStringList({"sending", "failed: " + text}));
        QCOMPARE(model.code(), QStringLiteral("code")); // kept for another try
        // With the broken store recent() would throw, as checked above.
        if (!storeBroken) {
            QCOMPARE(fixture.recent(), recentAfter);
        }
    }

    void noValidReceiverChangesOnlyTheErrorLine_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::newRow("none") << QString();
        QTest::newRow("not a UID") << "garbage";
    }

    void noValidReceiverChangesOnlyTheErrorLine()
    {
        QFETCH(QString, selected);
        Fixture fixture;
        QTRY_VERIFY(fixture.connected());
        // A null string marks the row without a receiver. The fixture has already selected one, so
        // the provider is reset rather than left alone.
        if (selected.isNull()) {
            fixture.device.container.invalidate(targetUidProvider);
        } else {
            fixture.device.container.read(targetUidProvider)->select(selected);
        }
        ScannerScreenModel model;
        StateLog log(model);
        QCOMPARE(model.receiverText(), selected.isNull() ? QStringLiteral("Получатель не выбран") : "UID получателя: " + selected);
        model.setCode(QStringLiteral("code"));
        model.send();
        QTRY_COMPARE(log.states.size(), 1);
        // A single state, with no "sending" before it: the receiver is checked before the model
        // starts a delivery.
        QCOMPARE(log.states, QStringList({"failed: Format error: Сначала выберите корректный UID получателя"}));
        QCOMPARE(model.code(), QStringLiteral("code"));
        QVERIFY(fixture.sentFrames().isEmpty());
    }

    void emptyCodeIsRefused_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("empty") << "";
        // The no-break space counts as white space too, so a code made of nothing else is empty
        // after trimming.
        QTest::newRow("white space and line breaks") << " \n\t\u00a0\n";
    }

    void emptyCodeIsRefused()
    {
        QFETCH(QString, code);
        Fixture fixture;
        QTRY_VERIFY(fixture.connected());
        ScannerScreenModel model;
        StateLog log(model);
        model.setCode(code);
        model.send();
        QCOMPARE(model.codeError(), QStringLiteral("Введите или отсканируйте код"));
        // Gives a late signal or frame time to show up before its absence is checked. The refusal
        // is reported through codeError() alone and publishes no delivery state.
        QTest::qWait(50);
        QVERIFY(log.states.isEmpty());
        QVERIFY(fixture.sentFrames().isEmpty());

        model.setCode(QStringLiteral("x"));
        QCOMPARE(model.codeError(), QStringLiteral("Введите или отсканируйте код")); // typing does not validate
        model.send();
        QCOMPARE(model.codeError(), QString());
    }

    void aDeliveryOutlivesItsScreen()
    {
        Fixture fixture;
        // Leaves time to destroy the model after its frame has gone out and before the
        // acknowledgement comes.
        fixture.script->delayMs = 100;
        QTRY_VERIFY(fixture.connected());
        const auto recentList = fixture.device.container.read(recentTargetUidsProvider);
        QTRY_VERIFY(!recentList->snapshot().isLoading);

        auto model = std::make_unique<ScannerScreenModel>();
        model->setCode(QStringLiteral("code"));
        model->send();
        QTRY_COMPARE(fixture.sentFrames().size(), 1);
        model.reset();

        QTRY_COMPARE(fixture.recent(), QStringList({otherUid})); // still remembered
        QTest::qWait(50);
        // With a living model the same delivery makes the list stale, as
        // deliversTheTrimmedCodeAndShowsTheNotice() checks.
        QVERIFY(!recentList->isStale()); // but nothing of the screen's runs

        // A failure of a delivery without its screen is dropped silently.
        fixture.script->answer = SendScript::Answer::silence;
        model = std::make_unique<ScannerScreenModel>();
        model->setCode(QStringLiteral("code"));
        model->send();
        model.reset();
        // Longer than the 300 ms acknowledgement time-out, so the failure happens here, with the
        // model already gone. No check follows: the test passes if handling it disturbs nothing.
        QTest::qWait(400);
    }
};

// No window is opened, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(ScannerScreenModelTest)
#include "scanner_screen_model_test.moc"

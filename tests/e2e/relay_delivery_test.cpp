// Two devices through the real relay process over TLS: a source (the whole application, as a
// user drives it) and a receiver in keyboard mode, each with its own token in the desktop
// keyring. The receiver types into a real text field of this X display, and tells the source
// what it made of each code.
#include "app/router.h"
#include "features/receiver/outputs/output_reports.h"
#include "features/receiver/screens/received_codes_model.h"
#include "features/sender/sender_timings.h"
#include "support/qml_app_harness.h"
#include "support/relay_device.h"
#include "support/relay_process.h"
#include "support/task_outcome.h"

#include <QApplication>
#include <QLineEdit>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using namespace zantrel;
using namespace zantrel::test;
using namespace std::chrono_literals;

namespace {

// Real waits, shortened only where a test would otherwise sit idle: the pause between
// connection attempts stays at its 3 s, so reconnecting is what users get.
const ConnectionTimeouts timeouts{5s, 5s, 2s, 1s};

// An entry of its own in the session's keyring, removed when the test ends.
struct KeyringEntry {
    std::shared_ptr<platform::AuthTokenStorage> storage;

    explicit KeyringEntry(const QString &role)
        : storage(std::make_shared<platform::SecureAuthTokenStorage>(
              QStringLiteral("Zantrel test %1 %2").arg(role, QUuid::createUuid().toString(QUuid::WithoutBraces))))
    {
    }
    ~KeyringEntry() { runToEnd(storage->deleteToken()); }

    [[nodiscard]] std::optional<QString> token() const
    {
        const auto outcome = runToEnd(storage->readToken());
        return outcome->done && !outcome->failure ? *outcome->value : std::nullopt;
    }
};

struct Fixture {
    RelayProcess relay; // first: outlives both devices
    KeyringEntry sourceTokens{QStringLiteral("source")};
    KeyringEntry receiverTokens{QStringLiteral("receiver")};
    QmlAppHarness source;
    RelayDevice receiver{relay, receiverTokens.storage, timeouts};
    ReceivedCodesModel table;
    // The program the receiver's user works in.
    QLineEdit focusedField;
    QString sourceUid;
    QString receiverUid;

    Fixture()
    {
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        useTestRelay(source.container, relay, sourceTokens.storage, timeouts);
        // Long enough that a loaded machine still sees the notice.
        source.container.overrideWithValue(senderTimingsProvider, SenderTimings{10s, 4s});

        QObject::connect(&receiver.receiver(), &state::NotifierBase::stateChanged, &table,
                         [this] { table.setEntries(receiver.receiver().state().entries()); });
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.receiver().state().isLoadingSettings(), 10000);
        receiver.receiver().selectMode(receiver::ReceiverOutputMode::keyboard);
        // As the receiver's screen does.
        receiver.container.read(receiver::outputReportsProvider);
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.uid().isEmpty(), 15000);
        receiverUid = receiver.uid();

        source.load();
        QTRY_VERIFY_WITH_TIMEOUT(source.context.connected(), 15000);
        sourceUid = source.context.uid();

        focusedField.resize(600, 80);
        focusedField.show();
    }

    Router &router() { return *source.container.read(routerProvider); }
    [[nodiscard]] QString fieldText(const QString &field) const { return source.textOf(field + QStringLiteral("Input")); }

    // Keystrokes go to the source's window, as a keyboard-wedge scanner's do.
    void typeIntoSource(const QString &field, const QString &text)
    {
        QWindow *window = &source.window();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        source.type(field + QStringLiteral("Input"), text);
    }

    // The receiver's user is back in their own program when codes arrive.
    void focusReceiverProgram()
    {
        focusedField.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&focusedField));
        focusedField.setFocus();
    }

    void chooseReceiver()
    {
        router().go(QStringLiteral("/target"));
        typeIntoSource(QStringLiteral("uidField"), receiverUid);
        QTest::keyClick(&source.window(), Qt::Key_Return);
        QTRY_COMPARE(router().location(), QStringLiteral("/scanner"));
        QTRY_COMPARE(source.textOf("receiverLine"), "UID получателя: " + receiverUid);
    }

    void send(const QString &code)
    {
        typeIntoSource(QStringLiteral("codeField"), code);
        focusReceiverProgram();
        source.click(QStringLiteral("sendButton"));
    }

    // What the source's list says of its newest code.
    [[nodiscard]] QString newestSentStatus() const
    {
        const QQuickItem *row = source.find(QStringLiteral("sentCode0"));
        return row ? row->property("statusText").toString() : QStringLiteral("<absent>");
    }

    QStringList tableColumn(ReceivedCodesModel::Role role) const
    {
        QStringList column;
        for (int row = 0; row < table.rowCount(); ++row) {
            column << table.data(table.index(row), role).toString();
        }
        return column;
    }
};

const QString firstCode = QStringLiteral("0104607012345678215Жук-42");
const QString secondCode = QStringLiteral("(01)04607012345685(21)XY7");
const QString thirdCode = QStringLiteral("ПАРТИЯ-2026/12 #3");

} // namespace

class RelayDeliveryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("needs an X display: the receiver types into a real window");
        }
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void aScannedCodeIsListedAndTypedAtTheReceiver()
    {
        Fixture fixture;
        if (QTest::currentTestFailed()) {
            return; // the devices never came up; the fixture said why
        }
        QVERIFY(fixture.sourceUid != fixture.receiverUid);
        QCOMPARE(fixture.source.textOf("footerUid"), "UUID: " + fixture.sourceUid);
        QVERIFY(fixture.sourceTokens.token().has_value());
        QVERIFY(fixture.receiverTokens.token().has_value());
        QVERIFY(fixture.sourceTokens.token() != fixture.receiverTokens.token());

        fixture.chooseReceiver();
        fixture.send(firstCode);

        QTRY_COMPARE_WITH_TIMEOUT(fixture.source.textOf("deliveredText"), QStringLiteral("Доставлено"), 5000);
        QCOMPARE(fixture.fieldText("codeField"), QString());
        QCOMPARE(fixture.source.textOf("errorLine"), QStringLiteral("<absent>"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.focusedField.text(), firstCode, 10000);
        QCOMPARE(fixture.tableColumn(ReceivedCodesModel::QrCodeRole), QStringList{firstCode});
        QCOMPARE(fixture.tableColumn(ReceivedCodesModel::FromRole), QStringList{fixture.sourceUid});
        QTRY_COMPARE(fixture.tableColumn(ReceivedCodesModel::StatusRole), QStringList{QStringLiteral("outputCompleted")});
        QTRY_COMPARE_WITH_TIMEOUT(fixture.newestSentStatus(), QStringLiteral("Доставлено · Введено на приёмнике"), 5000);
    }

    // The person scanning sees what the receiver made of each code, whatever its mode.
    void theSourceSeesWhatTheReceiverMadeOfTheCode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("told");
        QTest::newRow("kept in the table") << int(receiver::ReceiverOutputMode::none)
                                           << QStringLiteral("Доставлено · Приёмник только хранит коды в таблице");
        QTest::newRow("failed") << int(receiver::ReceiverOutputMode::serialPort)
                                << QStringLiteral("Доставлено · Ошибка на приёмнике: Не выбран последовательный порт");
    }

    void theSourceSeesWhatTheReceiverMadeOfTheCode()
    {
        QFETCH(int, mode);
        QFETCH(QString, told);
        Fixture fixture;
        if (QTest::currentTestFailed()) {
            return; // the devices never came up; the fixture said why
        }
        fixture.receiver.receiver().selectMode(receiver::ReceiverOutputMode(mode));
        fixture.chooseReceiver();
        fixture.send(firstCode);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.newestSentStatus(), told, 10000);
        QCOMPARE(fixture.focusedField.text(), QString()); // nothing typed
    }

    void bothComeBackAfterTheRelayDiesAndNoCodeArrivesTwice()
    {
        Fixture fixture;
        if (QTest::currentTestFailed()) {
            return; // the devices never came up; the fixture said why
        }
        fixture.chooseReceiver();
        fixture.send(firstCode);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.focusedField.text(), firstCode, 10000);
        QTRY_COMPARE(fixture.fieldText("codeField"), QString());

        // Hung: connections stay open and nothing is answered.
        fixture.relay.freeze();
        fixture.send(secondCode);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.source.textOf("errorLine").contains(QStringLiteral("вовремя")), true, 10000);
        static const QRegularExpression ackTimeout(
            QStringLiteral("^Сервер не подтвердил доставку сообщения scan-[0-9a-z]+-1 вовремя$"));
        QVERIFY2(ackTimeout.match(fixture.source.textOf("errorLine")).hasMatch(), qPrintable(fixture.source.textOf("errorLine")));
        QCOMPARE(fixture.fieldText("codeField"), secondCode);
        QVERIFY(fixture.source.find(QStringLiteral("sendButton"))->isEnabled());

        // Then it dies and is started again on the same port, with the same database.
        fixture.relay.kill();
        QTRY_VERIFY(!fixture.source.context.connected());
        QTRY_VERIFY(fixture.receiver.uid().isEmpty());
        QVERIFY2(fixture.relay.start(), qPrintable(fixture.relay.stderrText()));

        QTRY_COMPARE_WITH_TIMEOUT(fixture.receiver.uid(), fixture.receiverUid, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.source.context.connected(), 20000);
        QCOMPARE(fixture.source.context.uid(), fixture.sourceUid);
        QTRY_COMPARE(fixture.source.textOf("footerUid"), "UUID: " + fixture.sourceUid);
        QCOMPARE(fixture.router().location(), QStringLiteral("/scanner"));
        QTRY_COMPARE(fixture.source.textOf("receiverLine"), "UID получателя: " + fixture.receiverUid);

        // The screen was rebuilt empty; the user scans again.
        fixture.send(secondCode);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.source.textOf("deliveredText"), QStringLiteral("Доставлено"), 5000);
        // Typing goes to whichever window has the focus: let it finish before the source takes it.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.focusedField.text(), firstCode + secondCode, 10000);
        fixture.send(thirdCode);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.focusedField.text(), firstCode + secondCode + thirdCode, 10000);

        // Whatever the hung relay held is gone with it: nothing late, nothing doubled.
        QTest::qWait(500);
        QCOMPARE(fixture.focusedField.text(), firstCode + secondCode + thirdCode);
        QCOMPARE(fixture.tableColumn(ReceivedCodesModel::QrCodeRole), (QStringList{thirdCode, secondCode, firstCode}));
        QTRY_COMPARE(fixture.tableColumn(ReceivedCodesModel::StatusRole),
                     QStringList(3, QStringLiteral("outputCompleted")));
    }
};

int main(int argc, char *argv[])
{
    // Without a display the xcb platform cannot start; the test then skips itself.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    RelayDeliveryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "relay_delivery_test.moc"

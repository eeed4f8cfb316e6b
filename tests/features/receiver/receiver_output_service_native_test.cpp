/*
 * Checks NativeReceiverOutputService against a fake serial library and a fake keyboard: which
 * thread serial work runs on, how failures reach the caller and what text the keyboard is handed.
 * Each test builds its own fakes, passes them to the service as shared pointers and keeps a copy
 * of those it inspects afterwards. Service calls return tasks, which runToEnd or startCollecting
 * turn into an outcome holding a done flag and a value or a failure. Where no fake keyboard is
 * given, the default of keyboardOutputProvider stands in its place.
 */
#include "core/errors.h"
#include "core/platform/keyboard_output.h"
#include "core/state/container.h"
#include "features/receiver/outputs/receiver_output_service_native.h"
#include "support/fake_serial_library.h"
#include "support/task_outcome.h"

#include <QTest>

using namespace zantrel;
// The keyAfter column carries this type through a QVariant. The macro specialises a Qt template,
// so it stands at global scope, and it finds receiver through the using directive above.
Q_DECLARE_METATYPE(receiver::KeyAfterCode)
using platform::KeyboardAccess;
using test::runToEnd;
using test::startCollecting;

namespace {

// The keyboard the native host would be: what it was handed, and an answer or a refusal.
class FakeKeyboard final : public platform::KeyboardOutput
{
public:
    // Texts in call order, refused ones included, because type() records before it throws.
    QStringList typed;
    // Null lets type() succeed. Once set it is never cleared, so each later call throws it again.
    std::exception_ptr refusal;
    KeyboardAccess answer{QStringLiteral("Сеанс Wayland"), KeyboardAccess::State::Asking, QStringLiteral("ответьте")};
    std::vector<bool> questions;

    // The text is taken by value, so the coroutine frame owns its copy and does not depend on the
    // caller's string.
    QCoro::Task<> type(QString text) override
    {
        typed.append(text);
        if (refusal) {
            std::rethrow_exception(refusal);
        }
        // Makes the function a coroutine, so the exception above ends up in the returned task
        // instead of leaving the call itself.
        co_return;
    }

    // Gives the same answer whatever the flag is; the flag is only noted for the test to check.
    QCoro::Task<KeyboardAccess> access(bool open) override
    {
        questions.push_back(open);
        co_return answer;
    }
};

} // namespace

class ReceiverOutputServiceNativeTest : public QObject
{
    Q_OBJECT

private slots:
    void writesOnAWorkerThreadWithoutBlockingTheCaller()
    {
        auto serial = std::make_shared<test::FakeSerialLibrary>();
        receiver::NativeReceiverOutputService service(serial, std::make_shared<FakeKeyboard>());

        const auto outcome = startCollecting(service.writeToSerialPort(QStringLiteral("COM7"), QStringLiteral("ABC")));
        // The wait keeps this thread's event loop turning while the write runs elsewhere.
        QTRY_VERIFY(outcome->done);

        QVERIFY(!outcome->failure);
        // The line break is added by the service, and code and break arrive as one entry, not two.
        QCOMPARE(serial->written, (QList<QByteArray>{"ABC\r\n"}));
        QCOMPARE(serial->threads.size(), 1);
        QVERIFY(!serial->threads.contains(QThread::currentThread()));
    }

    // Failures cross the thread as themselves, not wrapped.
    void passesOnTheFailureItself()
    {
        auto serial = std::make_shared<test::FakeSerialLibrary>();
        // The fake fails at the step named here; the setting stays on for the second call below.
        serial->failAt = QStringLiteral("open");
        receiver::NativeReceiverOutputService service(serial, std::make_shared<FakeKeyboard>());

        const auto outcome = runToEnd(service.writeToSerialPort(QStringLiteral("COM7"), QStringLiteral("ABC")));
        QVERIFY(outcome->done);
        QVERIFY_THROWS_EXCEPTION(StateError, outcome->rethrow());
        QVERIFY(serial->holdsNothing());

        // The fake would still fail at opening with a StateError, so a FormatError shows that the
        // blank name is turned down before that step.
        const auto blank = runToEnd(service.writeToSerialPort(QStringLiteral(" "), QStringLiteral("ABC")));
        QVERIFY_THROWS_EXCEPTION(FormatError, blank->rethrow());
    }

    void listsOnAWorkerThread()
    {
        auto serial = std::make_shared<test::FakeSerialLibrary>();
        // Sorted as plain text COM10 would stay first, since 1 comes before 2; the expected order
        // compares the numbers, 2 before 10.
        serial->portNames = {"COM10", "COM2"};
        receiver::NativeReceiverOutputService service(serial, std::make_shared<FakeKeyboard>());

        const auto outcome = runToEnd(service.getAvailableSerialPorts());
        QVERIFY(outcome->done);
        QCOMPARE(*outcome->value, (QStringList{"COM2", "COM10"}));
        QVERIFY(!serial->threads.contains(QThread::currentThread()));
    }

    // The key after the code travels in the same call, so the host types it after the code's last
    // character and never after a code it could not type. A code ending in CR keeps its own
    // line break: the Enter after it is a second one.
    void sendsTheCodeExactlyWithItsKeyToTheKeyboard_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<receiver::KeyAfterCode>("keyAfter");
        QTest::addColumn<QString>("text");
        // Spaces at both ends, Cyrillic, a tab and a line break: trimming or normalising anywhere
        // on the way would change this text.
        const QString code = QStringLiteral(" Жук-42\t\r\n ");
        QTest::newRow("nothing after") << code << receiver::KeyAfterCode::none << code;
        QTest::newRow("Enter after") << code << receiver::KeyAfterCode::enter << code + QStringLiteral("\r");
        QTest::newRow("Tab after") << code << receiver::KeyAfterCode::tab << code + QStringLiteral("\t");
        QTest::newRow("Enter after a code ending in CR") << QStringLiteral("A\r") << receiver::KeyAfterCode::enter
                                                         << QStringLiteral("A\r\r");
    }

    void sendsTheCodeExactlyWithItsKeyToTheKeyboard()
    {
        QFETCH(QString, code);
        QFETCH(receiver::KeyAfterCode, keyAfter);
        QFETCH(QString, text);
        auto keyboard = std::make_shared<FakeKeyboard>();
        receiver::NativeReceiverOutputService service(std::make_shared<test::FakeSerialLibrary>(), keyboard);

        const auto outcome = runToEnd(service.emulateKeyboard(code, keyAfter));
        QVERIFY(outcome->done);
        QVERIFY(!outcome->failure);
        // A list of one text also proves that code and key came in a single call.
        QCOMPARE(keyboard->typed, QStringList{text});
    }

    // The keyboard's failure comes through as itself, its text the reason; without a native
    // host the keyboard says in Russian why nothing is typed.
    void failsWithTheKeyboardsFailure()
    {
        // Nothing is overridden in this container, so the provider yields its default keyboard.
        state::Container container;
        receiver::NativeReceiverOutputService bare(std::make_shared<test::FakeSerialLibrary>(),
                                                   container.read(platform::keyboardOutputProvider));
        const auto missing = runToEnd(bare.emulateKeyboard(QStringLiteral("A"), receiver::KeyAfterCode::enter));
        QVERIFY(missing->done);
        QVERIFY_THROWS_EXCEPTION(PlatformError, missing->rethrow());
        QCOMPARE(failureText(missing->failure), QStringLiteral("в этой сборке приложения нет ввода с клавиатуры"));

        auto keyboard = std::make_shared<FakeKeyboard>();
        keyboard->refusal = std::make_exception_ptr(PlatformError(QStringLiteral("keys refused")));
        receiver::NativeReceiverOutputService service(std::make_shared<test::FakeSerialLibrary>(), keyboard);
        const auto refused = runToEnd(service.emulateKeyboard(QStringLiteral("A"), receiver::KeyAfterCode::enter));
        QVERIFY(refused->done);
        QCOMPARE(failureText(refused->failure), QStringLiteral("keys refused"));
    }

    void asksTheKeyboardHowTypingReachesWindows()
    {
        auto keyboard = std::make_shared<FakeKeyboard>();
        receiver::NativeReceiverOutputService service(std::make_shared<test::FakeSerialLibrary>(), keyboard);
        const auto answer = runToEnd(service.keyboardAccess(true));
        QVERIFY(answer->done);
        QCOMPARE(answer->value->state, KeyboardAccess::State::Asking);
        QCOMPARE(answer->value->problem, QStringLiteral("ответьте"));
        QCOMPARE(keyboard->questions, std::vector<bool>{true});

        state::Container container;
        receiver::NativeReceiverOutputService bare(std::make_shared<test::FakeSerialLibrary>(),
                                                   container.read(platform::keyboardOutputProvider));
        // Unlike typing, which fails on the default keyboard, asking for access ends normally and
        // carries the reason in the answer.
        const auto none = runToEnd(bare.keyboardAccess(true));
        QVERIFY(none->done);
        QCOMPARE(none->value->state, KeyboardAccess::State::Unavailable);
        QVERIFY(!none->value->problem.isEmpty());
    }
};

// No window is needed here, only a core application with an event loop. The moc include follows
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ReceiverOutputServiceNativeTest)
#include "receiver_output_service_native_test.moc"

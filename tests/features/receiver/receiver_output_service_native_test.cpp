#include "core/errors.h"
#include "core/platform/method_channel.h"
#include "features/receiver/receiver_output_service_native.h"
#include "support/fake_serial_library.h"
#include "support/task_outcome.h"

#include <QTest>

using namespace zantrel;
using platform::MethodCall;
using platform::MethodChannelError;
using platform::MethodChannelHost;
using test::runToEnd;
using test::startCollecting;

namespace {

QCoro::Task<QCborValue> reply(QCborValue value)
{
    co_return value;
}

QCoro::Task<QCborValue> refuse(MethodCall)
{
    throw platform::MethodCallError(QStringLiteral("typing_failed"), QStringLiteral("keys refused"));
    co_return QCborValue();
}

} // namespace

class ReceiverOutputServiceNativeTest : public QObject
{
    Q_OBJECT

private slots:
    void writesOnAWorkerThreadWithoutBlockingTheCaller()
    {
        auto serial = std::make_shared<test::FakeSerialLibrary>();
        receiver::NativeReceiverOutputService service(serial, std::make_shared<MethodChannelHost>());

        const auto outcome = startCollecting(service.writeToSerialPort(QStringLiteral("COM7"), QStringLiteral("ABC")));
        QTRY_VERIFY(outcome->done);

        QVERIFY(!outcome->failure);
        QCOMPARE(serial->written, (QList<QByteArray>{"ABC\r\n"}));
        QCOMPARE(serial->threads.size(), 1);
        QVERIFY(!serial->threads.contains(QThread::currentThread()));
    }

    // Failures cross the thread as themselves, not wrapped.
    void passesOnTheFailureItself()
    {
        auto serial = std::make_shared<test::FakeSerialLibrary>();
        serial->failAt = QStringLiteral("open");
        receiver::NativeReceiverOutputService service(serial, std::make_shared<MethodChannelHost>());

        const auto outcome = runToEnd(service.writeToSerialPort(QStringLiteral("COM7"), QStringLiteral("ABC")));
        QVERIFY(outcome->done);
        QVERIFY_THROWS_EXCEPTION(StateError, outcome->rethrow());
        QVERIFY(serial->holdsNothing());

        const auto blank = runToEnd(service.writeToSerialPort(QStringLiteral(" "), QStringLiteral("ABC")));
        QVERIFY_THROWS_EXCEPTION(FormatError, blank->rethrow());
    }

    void listsOnAWorkerThread()
    {
        auto serial = std::make_shared<test::FakeSerialLibrary>();
        serial->portNames = {"COM10", "COM2"};
        receiver::NativeReceiverOutputService service(serial, std::make_shared<MethodChannelHost>());

        const auto outcome = runToEnd(service.getAvailableSerialPorts());
        QVERIFY(outcome->done);
        QCOMPARE(*outcome->value, (QStringList{"COM2", "COM10"}));
        QVERIFY(!serial->threads.contains(QThread::currentThread()));
    }

    void sendsTheCodeExactlyToTheKeyboardChannel()
    {
        auto host = std::make_shared<MethodChannelHost>();
        QString channel = QStringLiteral("none");
        std::optional<MethodCall> received;
        // The fake host stands on the channel the native host serves.
        host->setHandler(QStringLiteral("zantrel/receiver_keyboard_output"), [&](MethodCall call) {
            received = call;
            return reply(QCborValue(QCborValue::Null));
        });
        receiver::NativeReceiverOutputService service(std::make_shared<test::FakeSerialLibrary>(), host);

        const QString code = QStringLiteral(" Жук-42\t\r\n ");
        const auto outcome = runToEnd(service.emulateKeyboard(code));
        QVERIFY(outcome->done);
        QVERIFY(!outcome->failure);
        QVERIFY(received);
        QCOMPARE(received->method, QStringLiteral("typeText"));
        QCOMPARE(received->arguments, (QCborMap{{QStringLiteral("text"), code}}));
    }

    void failsWithTheChannelsError()
    {
        auto host = std::make_shared<MethodChannelHost>();
        receiver::NativeReceiverOutputService service(std::make_shared<test::FakeSerialLibrary>(), host);

        const auto missing = runToEnd(service.emulateKeyboard(QStringLiteral("A")));
        QVERIFY_THROWS_EXCEPTION(MethodChannelError, missing->rethrow());

        host->setHandler(QStringLiteral("zantrel/receiver_keyboard_output"), refuse);
        const auto refused = runToEnd(service.emulateKeyboard(QStringLiteral("A")));
        try {
            refused->rethrow();
            QFAIL("the refusal was lost");
        } catch (const MethodChannelError &error) {
            QCOMPARE(failureText(error),
                     QStringLiteral("typeText on zantrel/receiver_keyboard_output failed: keys refused (typing_failed)"));
        }
    }
};

QTEST_GUILESS_MAIN(ReceiverOutputServiceNativeTest)
#include "receiver_output_service_native_test.moc"

#include "core/errors.h"
#include "core/platform/method_channel.h"
#include "features/receiver/receiver_output_service_native.h"
#include "support/fake_serial_library.h"
#include "support/task_outcome.h"

#include <QTest>

using namespace zantrel;
Q_DECLARE_METATYPE(receiver::KeyAfterCode)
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

    // The key after the code travels in the same call, so the host types it after the code's last
    // character and never after a code it could not type. A code ending in CR keeps its own
    // line break: the Enter after it is a second one.
    void sendsTheCodeExactlyWithItsKeyToTheKeyboardChannel_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<receiver::KeyAfterCode>("keyAfter");
        QTest::addColumn<QString>("text");
        const QString code = QStringLiteral(" Жук-42\t\r\n ");
        QTest::newRow("nothing after") << code << receiver::KeyAfterCode::none << code;
        QTest::newRow("Enter after") << code << receiver::KeyAfterCode::enter << code + QStringLiteral("\r");
        QTest::newRow("Tab after") << code << receiver::KeyAfterCode::tab << code + QStringLiteral("\t");
        QTest::newRow("Enter after a code ending in CR") << QStringLiteral("A\r") << receiver::KeyAfterCode::enter
                                                         << QStringLiteral("A\r\r");
    }

    void sendsTheCodeExactlyWithItsKeyToTheKeyboardChannel()
    {
        QFETCH(QString, code);
        QFETCH(receiver::KeyAfterCode, keyAfter);
        QFETCH(QString, text);
        auto host = std::make_shared<MethodChannelHost>();
        QList<MethodCall> received;
        // The fake host stands on the channel the native host serves.
        host->setHandler(QStringLiteral("zantrel/receiver_keyboard_output"), [&](MethodCall call) {
            received.append(call);
            return reply(QCborValue(QCborValue::Null));
        });
        receiver::NativeReceiverOutputService service(std::make_shared<test::FakeSerialLibrary>(), host);

        const auto outcome = runToEnd(service.emulateKeyboard(code, keyAfter));
        QVERIFY(outcome->done);
        QVERIFY(!outcome->failure);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].method, QStringLiteral("typeText"));
        QCOMPARE(received[0].arguments, (QCborMap{{QStringLiteral("text"), text}}));
    }

    void failsWithTheChannelsError()
    {
        auto host = std::make_shared<MethodChannelHost>();
        receiver::NativeReceiverOutputService service(std::make_shared<test::FakeSerialLibrary>(), host);

        const auto missing = runToEnd(service.emulateKeyboard(QStringLiteral("A"), receiver::KeyAfterCode::enter));
        QVERIFY_THROWS_EXCEPTION(MethodChannelError, missing->rethrow());

        host->setHandler(QStringLiteral("zantrel/receiver_keyboard_output"), refuse);
        const auto refused = runToEnd(service.emulateKeyboard(QStringLiteral("A"), receiver::KeyAfterCode::enter));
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

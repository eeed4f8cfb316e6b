/*
 * Tests calls by name from a channel to the handler a host has registered for it, with arguments
 * and results as CBOR values. The handlers below stand in for a platform: one returns what it
 * received, two fail in different ways. A call is answered in a later turn of the event loop, so
 * tests either run it to its end or start it and check the state before and after.
 */
#include "core/errors.h"
#include "core/platform/method_channel.h"
#include "support/task_outcome.h"

#include <QTest>

using namespace zantrel;
using namespace zantrel::platform;
using test::runToEnd;
using test::startCollecting;

namespace {

const QString channelName = QStringLiteral("zantrel/test");

// The fake host's handlers: free coroutine functions, as handlers should be.
QCoro::Task<QCborValue> echo(MethodCall call)
{
    // Sends back what it received, so a test can see both the method and the arguments after their
    // way through the channel.
    co_return QCborMap{{QStringLiteral("method"), call.method}, {QStringLiteral("arguments"), call.arguments}};
}

QCoro::Task<QCborValue> refuse(MethodCall)
{
    throw MethodCallError(QStringLiteral("no_display"), QStringLiteral("nothing to type into"));
    // Never reached, but a co_return makes this a coroutine: without it the throw would come out
    // of the call itself instead of being stored in the task.
    co_return QCborValue();
}

QCoro::Task<QCborValue> breakDown(MethodCall)
{
    // Not a MethodCallError, so it carries no code of its own; the caller gets handler_failed with
    // the failure's text as the message.
    throw StateError(QStringLiteral("the typist left"));
    co_return QCborValue();
}

// Unpacks the expected failure for a closer look. Another exception type passes through, and a
// call that did not fail ends in the logic_error, so neither is mistaken for a channel error.
MethodChannelError channelFailure(const std::shared_ptr<test::TaskOutcome<QCborValue>> &outcome)
{
    try {
        outcome->rethrow();
    } catch (const MethodChannelError &error) {
        return error;
    }
    throw std::logic_error("the call did not fail with MethodChannelError");
}

} // namespace

class MethodChannelTest : public QObject
{
    Q_OBJECT

private slots:
    void returnsTheHandlersResult()
    {
        auto host = std::make_shared<MethodChannelHost>();
        host->setHandler(channelName, echo);
        const MethodChannel channel(channelName, host);

        QCborMap arguments;
        // The leading space, the Cyrillic letters and the line ending must all arrive unchanged.
        arguments.insert(QStringLiteral("text"), QStringLiteral(" Жук\r\n"));
        const auto outcome = runToEnd(channel.invokeMethod(QStringLiteral("typeText"), arguments));

        QVERIFY(outcome->done);
        QVERIFY(!outcome->failure);
        const QCborMap result = outcome->value->toMap();
        QCOMPARE(result.value(QStringLiteral("method")).toString(), QStringLiteral("typeText"));
        QCOMPARE(result.value(QStringLiteral("arguments")).toMap(), arguments);
    }

    void neverRepliesInsideTheCall()
    {
        auto host = std::make_shared<MethodChannelHost>();
        int handled = 0;
        // The lambda is not a coroutine itself: it counts and passes the call on to echo(), so no
        // coroutine frame depends on its capture.
        host->setHandler(channelName, [&handled](MethodCall call) {
            ++handled;
            return echo(std::move(call));
        });
        const auto outcome = startCollecting(MethodChannel(channelName, host).invokeMethod("m", {}));

        // Nothing has run yet, neither the handler nor the reply; both need the event loop that
        // QTRY_VERIFY turns.
        QCOMPARE(handled, 0);
        QVERIFY(!outcome->done);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(handled, 1);
    }

    void failsWithTheHostsErrorReply_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("error reply") << true << "no_display" << "nothing to type into";
        QTest::newRow("handler broke down") << false << "handler_failed" << "Bad state: the typist left";
    }

    void failsWithTheHostsErrorReply()
    {
        QFETCH(bool, typed);
        QFETCH(QString, code);
        QFETCH(QString, message);

        auto host = std::make_shared<MethodChannelHost>();
        host->setHandler(channelName, typed ? MethodHandler(refuse) : MethodHandler(breakDown));
        const auto outcome = runToEnd(MethodChannel(channelName, host).invokeMethod("typeText", {}));

        QVERIFY(outcome->done);
        const MethodChannelError error = channelFailure(outcome);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        // The message comes first and the code in brackets, for example "nothing to type into
        // (no_display)".
        QCOMPARE(error.text(), QStringLiteral("typeText on zantrel/test failed: %1 (%2)").arg(message, code));
    }

    void failsWithoutAHandlerOnTheChannel()
    {
        auto host = std::make_shared<MethodChannelHost>();
        // The host exists and has a handler, only under another channel name.
        host->setHandler(QStringLiteral("zantrel/other"), echo);
        const auto outcome = runToEnd(MethodChannel(channelName, host).invokeMethod("typeText", {}));

        QVERIFY(outcome->done);
        const MethodChannelError error = channelFailure(outcome);
        QCOMPARE(error.code(), noHandlerCode);
        QCOMPARE(error.text(), QStringLiteral("typeText on zantrel/test failed: no handler on this channel (no_handler)"));
    }

    void outlivesTheChannelObject()
    {
        auto host = std::make_shared<MethodChannelHost>();
        host->setHandler(channelName, echo);
        std::shared_ptr<test::TaskOutcome<QCborValue>> outcome;
        {
            const MethodChannel channel(channelName, host);
            outcome = startCollecting(channel.invokeMethod("m", {}));
        }
        // The channel is already gone and the test now gives up its host as well, before the event
        // loop has handled the call. The call in flight must therefore keep alive what it needs.
        host.reset();
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->failure);
    }

    void rejectsEnvelopesOfTheWrongShape_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        // The length is given because the data contains a zero byte, where a plain C string would
        // end.
        QTest::newRow("not CBOR") << QByteArray("\xff\x00", 2);
        QTest::newRow("not a map") << QCborValue(42).toCbor();
        QTest::newRow("neither result nor error") << QCborValue(QCborMap{{"answer", 1}}).toCbor();
        // A reply holds a result or an error; with both there is no telling which counts.
        QTest::newRow("both") << QCborValue(QCborMap{{"result", 1}, {"error", QCborMap{{"code", "c"}, {"message", "m"}}}}).toCbor();
        QTest::newRow("error without message") << QCborValue(QCborMap{{"error", QCborMap{{"code", "c"}}}}).toCbor();
    }

    void rejectsEnvelopesOfTheWrongShape()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!decodeMethodReply(bytes));
        // The decoder for calls must refuse the same bytes: none of them names a method.
        QVERIFY(!decodeMethodCall(bytes));
    }
};

QTEST_GUILESS_MAIN(MethodChannelTest)
#include "method_channel_test.moc"

/*
 * Tests a result that is settled once, by a value, a failure or a time-out, and the coroutine that
 * waits for it. Each test starts a waiter through awaitResult() and reads what it ended with from
 * the collected outcome.
 */
#include "core/async/one_shot.h"
#include "core/errors.h"
#include "support/task_outcome.h"

#include <QCoreApplication>
#include <QTest>

using namespace zantrel;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<test::TaskOutcome<int>> awaitResult(const OneShot<int> &result, std::chrono::milliseconds timeout)
{
    // The time-out failure is built beforehand and handed in, so a test recognises it by its text.
    const auto late = std::make_exception_ptr(StateError(QStringLiteral("late")));
    return test::startCollecting(result.wait(timeout, late));
}

} // namespace

class OneShotTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstCompletionWinsAndResumesLater()
    {
        OneShot<int> result;
        const auto outcome = awaitResult(result, 5s);
        QVERIFY(result.complete(1));
        QVERIFY(!result.complete(2));
        QVERIFY(!result.fail(StateError(QStringLiteral("x"))));
        QVERIFY(!outcome->done); // never inside complete()
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->value, 1);
    }

    void alreadyCompletedDoesNotSuspend()
    {
        OneShot<int> result;
        // Settled before anyone waits: the waiter then runs through at once, with no event loop
        // turn in between.
        result.fail(FormatError(QStringLiteral("bad")));
        const auto outcome = awaitResult(result, 5s);
        QVERIFY(outcome->done);
        QCOMPARE(failureText(outcome->failure), QStringLiteral("Format error: bad"));
    }

    void answerAfterTheTimeOutIsIgnored()
    {
        OneShot<int> result;
        const auto outcome = awaitResult(result, 20ms);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(failureText(outcome->failure), QStringLiteral("Bad state: late"));
        QVERIFY(!result.complete(7));
        // Gives a wrongly scheduled second resumption the chance to run before the value is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(outcome->value, std::nullopt);
    }

    void answerRacingTheTimerResumesOnce()
    {
        // Completion and time-out in the same turn of the event loop: exactly one result.
        for (int i = 0; i < 20; ++i) {
            OneShot<int> result;
            const auto outcome = awaitResult(result, 1ms);
            // Sleeps without handling events, so the 1 ms timer is overdue when the loop runs
            // next.
            QTest::qSleep(2);
            QCoreApplication::processEvents();
            result.complete(3);
            QTRY_VERIFY(outcome->done);
            // Either side may win the race; the inequality holds only if exactly one of value and
            // failure is set.
            QVERIFY(outcome->value.has_value() != bool(outcome->failure));
        }
    }
};

QTEST_GUILESS_MAIN(OneShotTest)
#include "one_shot_test.moc"

/*
 * Tests how an asynchronous provider moves between loading, value and failure, with the end of
 * each computation under the test's control. Reading numbers starts gatedCompute, which adds a
 * gate to the shared list and waits; open() then releases that gate with a number and runs the
 * event loop so the result reaches the holder. Gates are numbered in the order the computations
 * started, so the list's size also tells how many have run.
 */
#include "core/errors.h"
#include "core/state/container.h"

#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace zantrel;
using namespace zantrel::state;

namespace {

// Each computation waits on its own gate, so a test decides when and how each one ends.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened(int value);
};

// Held by pointer so that a gate keeps its address when the vector grows; suspended computations
// and signal connections refer to it.
std::vector<std::unique_ptr<Gate>> gates;

QCoro::Task<int> gatedCompute(Ref &)
{
    // The gate is added before the first suspension, so a started computation is counted as soon
    // as read() returns.
    Gate *gate = gates.emplace_back(std::make_unique<Gate>()).get();
    const int value = co_await qCoro(gate, &Gate::opened);
    // A negative number is how a test asks for a failure: open(0, -1) ends the run with an
    // exception instead of a value.
    if (value < 0) {
        throw FormatError(QStringLiteral("negative"));
    }
    co_return value;
}

const AsyncProvider<int> numbers("numbers", gatedCompute);

const Provider<int> doubled("doubled", [](Ref &ref) {
    const auto holder = ref.watch(numbers);
    // While the first load is running there is no value yet, so this gives 0 * 2 = 0.
    return holder->snapshot().value.value_or(0) * 2;
});

// Awaiting a signal resumes through a queued call: let it run.
void open(size_t gate, int value)
{
    Q_EMIT gates.at(gate)->opened(value);
    QCoreApplication::processEvents();
}

} // namespace

class AsyncValueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The list is shared by the tests, so it is emptied to make indices start at 0 again.
    void init() { gates.clear(); }

    void loadsOnFirstReadThenKeepsTheValue()
    {
        Container container;
        QVERIFY(gates.empty());
        const auto holder = container.read(numbers);
        QCOMPARE(gates.size(), 1u);
        QVERIFY(holder->snapshot().isLoading);
        QVERIFY(!holder->snapshot().value);

        // The spy is attached after the first read, so the single change counted below is the
        // arrival of 7.
        QSignalSpy changed(holder.get(), &AsyncValueBase::changed);
        open(0, 7);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!holder->snapshot().isLoading);
        QCOMPARE(holder->snapshot().value, 7);
        QVERIFY(!holder->snapshot().error);

        QCOMPARE(container.read(numbers), holder);
        QCOMPARE(gates.size(), 1u); // kept, not computed again
    }

    void invalidationRecomputesOnNextUseKeepingThePreviousValue()
    {
        Container container;
        const auto holder = container.read(numbers);
        open(0, 7);

        container.invalidate(numbers);
        QCOMPARE(gates.size(), 1u); // nothing runs until the value is used again
        QCOMPARE(holder->snapshot().value, 7);

        QSignalSpy changed(holder.get(), &AsyncValueBase::changed);
        QCOMPARE(container.read(numbers), holder);
        QCOMPARE(gates.size(), 2u);
        // This change is the return to loading; the old 7 stays visible until gate 1 delivers 8.
        QCOMPARE(changed.count(), 1);
        QVERIFY(holder->snapshot().isLoading);
        QCOMPARE(holder->snapshot().value, 7);

        open(1, 8);
        QCOMPARE(holder->snapshot().value, 8);
        QVERIFY(!holder->snapshot().isLoading);
    }

    void failureIsAState()
    {
        Container container;
        const auto holder = container.read(numbers);
        open(0, -1);
        QVERIFY(!holder->snapshot().isLoading);
        QVERIFY(!holder->snapshot().value);
        QCOMPARE(failureText(holder->snapshot().error), QStringLiteral("Format error: negative"));

        container.invalidate(numbers);
        (void)container.read(numbers);
        open(1, 3);
        QCOMPARE(holder->snapshot().value, 3);
        QVERIFY(!holder->snapshot().error);
    }

    void aSupersededRunIsDropped()
    {
        Container container;
        const auto holder = container.read(numbers);
        container.invalidate(numbers);
        (void)container.read(numbers);
        QCOMPARE(gates.size(), 2u);

        open(1, 2);
        QCOMPARE(holder->snapshot().value, 2);
        open(0, 1); // the older run ends last: ignored
        QCOMPARE(holder->snapshot().value, 2);
    }

    void resultsAfterDisposalChangeNothing()
    {
        std::shared_ptr<AsyncValue<int>> holder;
        {
            Container container;
            // The shared holder outlives its container, while the computation is still waiting on
            // gate 0.
            holder = container.read(numbers);
        }
        QSignalSpy changed(holder.get(), &AsyncValueBase::changed);
        open(0, 5);
        QCOMPARE(changed.count(), 0);
        QVERIFY(holder->snapshot().isLoading);
    }

    void overridesAndWatchers()
    {
        Container container;
        // This computation never suspends, so 21 is already there when doubled looks at the
        // holder, giving 21 * 2 = 42. With a gated computation the result would be 0.
        container.overrideWith(numbers, [](Ref &) -> QCoro::Task<int> { co_return 21; });
        QCOMPARE(container.read(doubled), 42);
        QVERIFY(gates.empty());
    }
};

QTEST_GUILESS_MAIN(AsyncValueTest)
#include "async_value_test.moc"

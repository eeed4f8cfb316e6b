/*
 * Tests the container that builds provider values on first read, remembers which provider watches
 * which, and disposes them in dependency order. The providers below form a small graph: second
 * watches watcher, which watches base, while reader takes base without watching it. Their builders
 * and clean-ups write to a shared journal, and the tests compare that journal with the expected
 * order. Further tests cover overrides, failed builds, dependency loops and notifiers.
 */
#include "core/errors.h"
#include "core/state/container.h"
#include "core/state/notifier.h"

#include <QSignalSpy>
#include <QTest>

using namespace zantrel;
using namespace zantrel::state;

namespace {

// What the providers below did, in order.
QStringList journal;
// Counts builds of base alone, which shows whether a read reused the stored value.
int builds = 0;

const Provider<int> base("base", [](Ref &ref) {
    ++builds;
    journal << QStringLiteral("build base");
    ref.onDispose([] { journal << QStringLiteral("dispose base"); });
    return 10;
});

// The journal entry is written before base is asked for, so a first read logs the watcher ahead of
// base.
const Provider<int> watcher("watcher", [](Ref &ref) {
    journal << QStringLiteral("build watcher");
    ref.onDispose([] { journal << QStringLiteral("dispose watcher"); });
    return ref.watch(base) + 1;
});

// Uses read() instead of watch(), which records no dependency: invalidating base leaves this value
// at 10 + 2 = 12.
const Provider<int> reader("reader", [](Ref &ref) {
    journal << QStringLiteral("build reader");
    return ref.read(base) + 2;
});

// End of the chain: base 10, watcher 11, second 22. It registers two clean-ups so that their
// reverse order can be seen.
const Provider<int> second("second", [](Ref &ref) {
    journal << QStringLiteral("build second");
    ref.onDispose([] { journal << QStringLiteral("dispose second 1"); });
    ref.onDispose([] { journal << QStringLiteral("dispose second 2"); });
    return ref.watch(watcher) * 2;
});

const Provider<int> failing("failing", [](Ref &ref) -> int {
    // Registered before the throw, so the clean-up is known to the container when the build fails.
    ref.onDispose([] { journal << QStringLiteral("dispose failing"); });
    throw FormatError(QStringLiteral("broken"));
});

// Declared ahead so that loopB can name it. The lambdas run when read, by which time both
// providers exist.
extern const Provider<int> loopA;
const Provider<int> loopB("loopB", [](Ref &ref) { return ref.watch(loopA); });
const Provider<int> loopA("loopA", [](Ref &ref) { return ref.watch(loopB); });

struct Counter {
    int value = 0;
};

class CounterNotifier : public Notifier<Counter>
{
public:
    CounterNotifier()
        : Notifier(Counter{})
    {
    }
    void set(int value) { setState(Counter{value}); }
};

const Provider<std::shared_ptr<CounterNotifier>> counter("counter", [](Ref &) { return std::make_shared<CounterNotifier>(); });

} // namespace

class ContainerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The journal and the counter are globals, so what one test leaves behind would spoil the
    // comparisons of the next.
    void init()
    {
        journal.clear();
        builds = 0;
    }

    void buildsLazilyAndOnce()
    {
        Container container;
        QVERIFY(!container.isBuilt(base));
        QCOMPARE(builds, 0);
        QCOMPARE(container.read(watcher), 11);
        QCOMPARE(container.read(base), 10);
        QCOMPARE(container.read(watcher), 11);
        // Three reads, one of them reaching base through watcher, cost a single build.
        QCOMPARE(builds, 1);
        QCOMPARE(journal, QStringList({"build watcher", "build base"}));
    }

    void invalidationDisposesWatchersFirstAndRebuildsOnNextRead()
    {
        Container container;
        QCOMPARE(container.read(second), 22);
        QCOMPARE(container.read(reader), 12);
        journal.clear();

        container.invalidate(base);
        // Watchers go, newest first; a provider that only read base stays built.
        QCOMPARE(journal, QStringList({"dispose second 2", "dispose second 1", "dispose watcher", "dispose base"}));
        QVERIFY(container.isBuilt(reader));
        QVERIFY(!container.isBuilt(second));

        journal.clear();
        QCOMPARE(container.read(second), 22);
        // The first build was for the reads at the top, the second for this one; reader shared the
        // first and was not rebuilt.
        QCOMPARE(builds, 2);
        QCOMPARE(journal, QStringList({"build second", "build watcher", "build base"}));
    }

    void invalidatingAWatcherLeavesWhatItWatches()
    {
        Container container;
        (void)container.read(second);
        journal.clear();
        container.invalidate(watcher);
        QCOMPARE(journal, QStringList({"dispose second 2", "dispose second 1", "dispose watcher"}));
        QVERIFY(container.isBuilt(base));
        container.invalidate(watcher); // not built: nothing happens
        QCOMPARE(journal.size(), 3);
    }

    void overridesReplaceBuildersBeforeFirstRead()
    {
        Container container;
        container.overrideWithValue(base, 100);
        QCOMPARE(container.read(watcher), 101);
        // The overriding value takes the place of the builder, which never runs: 100 + 1 = 101
        // with no build counted.
        QCOMPARE(builds, 0);
        // Once base has been read its override is fixed; the refused call leaves 100 in place.
        QVERIFY_THROWS_EXCEPTION(StateError, container.overrideWithValue(base, 5));
        QCOMPARE(container.read(base), 100);
    }

    void disposeRunsEveryCleanUpOnceInReverseOrder()
    {
        {
            Container container;
            (void)container.read(second);
            journal.clear();
            container.dispose();
            QCOMPARE(journal, QStringList({"dispose second 2", "dispose second 1", "dispose watcher", "dispose base"}));
            // A disposed container refuses reads instead of building values that would never be
            // cleaned up.
            QVERIFY_THROWS_EXCEPTION(StateError, (void)container.read(base));
            // Cleared just before the scope ends, so anything the destructor disposed again would
            // show up afterwards.
            journal.clear();
        }
        QVERIFY(journal.isEmpty()); // the destructor does not dispose twice
    }

    void failedBuildCleansUpAndRetries()
    {
        Container container;
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)container.read(failing));
        QCOMPARE(journal, QStringList({"dispose failing"}));
        QVERIFY(!container.isBuilt(failing));
        // The failure is not stored: the builder runs again, throws again and adds a second
        // clean-up entry.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)container.read(failing));
        QCOMPARE(journal.size(), 2);
    }

    void dependencyLoopIsAStateError()
    {
        Container container;
        // Reading loopA starts loopB, which asks for loopA while it is still being built; this is
        // reported as an error instead of recursing without end.
        QVERIFY_THROWS_EXCEPTION(StateError, (void)container.read(loopA));
        QVERIFY(!container.isBuilt(loopA));
        QVERIFY(!container.isBuilt(loopB));
    }

    void notifierSignalsEveryReplacement()
    {
        Container container;
        const auto &notifier = container.read(counter);
        QSignalSpy changed(notifier.get(), &NotifierBase::stateChanged);
        notifier->set(1);
        notifier->set(1); // an equal record still notifies
        QCOMPARE(changed.count(), 2);
        QCOMPARE(notifier->state().value, 1);
        // Setting state replaces the record inside the notifier, while the container keeps the
        // same notifier object.
        QCOMPARE(container.read(counter).get(), notifier.get());
    }

    void containersAreIndependent()
    {
        Container first;
        // This local name hides the provider called second. The providers are shared constants,
        // but values and overrides belong to a container, so overriding base in the first leaves
        // 10 here.
        Container second;
        first.overrideWithValue(base, 1);
        QCOMPARE(first.read(base), 1);
        QCOMPARE(second.read(base), 10);
    }
};

QTEST_GUILESS_MAIN(ContainerTest)
#include "container_test.moc"

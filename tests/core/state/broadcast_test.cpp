/*
 * Tests a channel that passes values to its listeners through the event loop instead of calling
 * them from add(). The tests attach listeners, add values, and then call drainEvents() to let the
 * deliveries happen, comparing what was recorded before and after. Who receives a value is settled
 * when it is added, but a listener cancelled before delivery is still skipped.
 */
#include "core/state/broadcast.h"

#include <QCoreApplication>
#include <QTest>

using namespace zantrel;
using namespace zantrel::state;

namespace {

// Delivery depends on posted events, so nothing arrives until this runs. The second call also
// sends events that were posted while the first was working.
void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace

class BroadcastTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliversLaterInOrderToListenersInAttachOrder()
    {
        BroadcastChannel<int> channel;
        QStringList seen;
        // The returned subscription has to be kept in a variable: destroying it ends the
        // listening.
        auto first = channel.stream().listen([&](int v) { seen << QStringLiteral("first %1").arg(v); });
        auto second = channel.stream().listen([&](int v) { seen << QStringLiteral("second %1").arg(v); });
        channel.add(1);
        channel.add(2);
        QVERIFY(seen.isEmpty()); // never inside add()
        drainEvents();
        QCOMPARE(seen, QStringList({"first 1", "second 1", "first 2", "second 2"}));
    }

    void reachesOnlyListenersAttachedWhenAdded()
    {
        BroadcastChannel<int> channel;
        QList<int> early;
        QList<int> late;
        auto earlyListener = channel.stream().listen([&](int v) { early << v; });
        channel.add(1);
        auto lateListener = channel.stream().listen([&](int v) { late << v; });
        channel.add(2);
        drainEvents();
        QCOMPARE(early, QList<int>({1, 2}));
        QCOMPARE(late, QList<int>({2})); // nothing replayed
    }

    void eventsAddedInsideACallbackArriveLater()
    {
        BroadcastChannel<int> channel;
        QList<int> seen;
        auto listener = channel.stream().listen([&](int v) {
            seen << v;
            if (v == 1) {
                channel.add(2);
                seen << -1; // marks that add(2) returned before 2 arrived
            }
        });
        channel.add(1);
        drainEvents();
        // The value 2 is posted from within the delivery of 1, so a second drain makes sure it has
        // arrived before the comparison.
        drainEvents();
        QCOMPARE(seen, QList<int>({1, -1, 2}));
    }

    void cancelledListenersGetNothingMoreNotEvenEventsOnTheirWay()
    {
        BroadcastChannel<int> channel;
        QStringList seen;
        // Declared before the first listener so that its callback can capture it; it stays empty
        // until the assignment below.
        Subscription second;
        auto first = channel.stream().listen([&](int v) {
            seen << QStringLiteral("first %1").arg(v);
            // This runs again for value 2, so cancelling a subscription that is already cancelled
            // must be harmless.
            second.cancel(); // second was due for this very event
        });
        second = channel.stream().listen([&](int v) { seen << QStringLiteral("second %1").arg(v); });
        channel.add(1);
        {
            // Attached after add(1), so it would be due for 2 alone, and it is gone before that is
            // delivered.
            auto scoped = channel.stream().listen([&](int v) { seen << QStringLiteral("scoped %1").arg(v); });
            channel.add(2);
        } // destroyed before delivery
        drainEvents();
        QCOMPARE(seen, QStringList({"first 1", "first 2"}));
        QVERIFY(!second.isActive());
        QVERIFY(first.isActive());
    }

    void closeEndsListenersAfterPendingEvents()
    {
        BroadcastChannel<QString> channel;
        QStringList seen;
        auto listener = channel.stream().listen([&](const QString &v) { seen << v; }, [&] { seen << QStringLiteral("done"); });
        channel.add(QStringLiteral("a"));
        channel.close();
        QVERIFY(channel.isClosed());
        // Adding to a closed channel throws at once, so b never appears in the list below.
        QVERIFY_THROWS_EXCEPTION(StateError, channel.add(QStringLiteral("b")));
        // Listening to a closed channel is allowed: the listener gets no values, just its end
        // callback, and that too comes later through the event loop.
        auto afterClose = channel.stream().listen([&](const QString &v) { seen << v; }, [&] { seen << QStringLiteral("late done"); });
        QVERIFY(seen.isEmpty());
        drainEvents();
        QCOMPARE(seen, QStringList({"a", "done", "late done"}));
        QVERIFY(!listener.isActive());
        channel.close(); // closing twice is harmless
        drainEvents();
        // Still three entries: the second close does not call the end callbacks again.
        QCOMPARE(seen.size(), 3);
    }

    void listenerMayOutliveChannel()
    {
        QList<int> seen;
        Subscription listener;
        {
            BroadcastChannel<int> channel;
            listener = channel.stream().listen([&](int v) { seen << v; });
            // The value is still on its way when the channel is destroyed, and must be delivered
            // all the same.
            channel.add(1);
        }
        drainEvents();
        QCOMPARE(seen, QList<int>({1}));
        // Cancelling has to work with the channel already gone, so a subscription must not depend
        // on the channel being alive.
        listener.cancel();
    }
};

QTEST_GUILESS_MAIN(BroadcastTest)
#include "broadcast_test.moc"

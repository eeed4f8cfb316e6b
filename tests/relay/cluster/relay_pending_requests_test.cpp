/*
 * Takes three requests through one PendingRequests object: the second is answered, the first runs
 * out and the third is answered last. A number comes from nextNumber before the matching add,
 * which is not given it, so the two calls have to stay paired. Times are passed in, and nothing
 * here sleeps.
 */
#include "cluster/pending_requests.h"

#include <QTest>

using zantrel::relayserver::PendingRequests;
using namespace std::chrono_literals;

// The messages a shard handed to other nodes: each given back once, by its answer or at its
// deadline, whichever comes first.
class PendingRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void eachRequestIsGivenBackOnceByItsAnswerOrItsDeadline()
    {
        const auto start = PendingRequests::Clock::time_point{} + 1h;
        PendingRequests pending;
        std::vector<std::uint64_t> numbers;
        for (const int n : {1, 2, 3}) {
            numbers.push_back(pending.nextNumber());
            const std::string suffix = std::to_string(n);
            // Deadlines fall 1, 2 and 3 seconds after start.
            pending.add(start + n * 1s, "receiver-" + suffix, "sender-" + suffix, "\"id-" + suffix + '"');
        }
        QVERIFY(numbers[0] != numbers[1] && numbers[1] != numbers[2] && numbers[0] != numbers[2]);
        QCOMPARE(pending.waiting(), std::size_t{3});

        const auto answered = pending.take(numbers[1]);
        QVERIFY(answered);
        QCOMPARE(answered->receiverUid, "receiver-2");
        QCOMPARE(answered->senderUid, "sender-2");
        QCOMPARE(answered->quotedId, "\"id-2\"");
        QVERIFY(!pending.take(numbers[1]));

        QCOMPARE(pending.nextDeadline(), std::optional(start + 1s));
        // One millisecond before the first deadline nothing is due yet.
        QVERIFY(!pending.takeOverdue(start + 999ms));
        // The first is overdue; the second, overdue too, was answered already.
        const auto overdue = pending.takeOverdue(start + 2500ms);
        QVERIFY(overdue);
        QCOMPARE(overdue->quotedId, "\"id-1\"");
        QVERIFY(!pending.takeOverdue(start + 2500ms));
        // An answer that comes after the deadline finds nothing to take.
        QVERIFY(!pending.take(numbers[0]));
        QCOMPARE(pending.nextDeadline(), std::optional(start + 3s));
        QCOMPARE(pending.waiting(), std::size_t{1});

        QCOMPARE(pending.take(numbers[2])->quotedId, "\"id-3\"");
        // Long past the third deadline: an answered request must leave none behind.
        QVERIFY(!pending.takeOverdue(start + 1h));
        QCOMPARE(pending.nextDeadline(), std::nullopt);
        QCOMPARE(pending.waiting(), std::size_t{0});
    }
};

QTEST_GUILESS_MAIN(PendingRequestsTest)
#include "relay_pending_requests_test.moc"

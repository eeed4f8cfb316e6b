/*
 * Checks how TokenBucket refills and where it stops, with times passed in by hand, so nothing
 * sleeps and the limits can be tested to the millisecond.
 */
#include "limits/token_bucket.h"

#include <QTest>

using zantrel::relayserver::TokenBucket;
using namespace std::chrono_literals;

class RelayTokenBucketTest : public QObject
{
    Q_OBJECT

private slots:
    void burstThenRefillAtTheRate()
    {
        const auto start = TokenBucket::Clock::time_point{} + 1h;
        // Two tokens a second, at most three held. Once the burst is spent, 499 ms bring 0.998 of
        // a token, which is too little, and 500 ms bring exactly one.
        TokenBucket bucket(2.0, 3.0, start);
        QVERIFY(bucket.tryTake(start));
        QVERIFY(bucket.tryTake(start));
        QVERIFY(bucket.tryTake(start));
        QVERIFY(!bucket.tryTake(start));
        QVERIFY(!bucket.tryTake(start + 499ms));
        QVERIFY(bucket.tryTake(start + 500ms));
        QVERIFY(!bucket.tryTake(start + 500ms));
    }

    void idleTimeFillsNoMoreThanTheBurst()
    {
        const auto start = TokenBucket::Clock::time_point{} + 1h;
        TokenBucket bucket(100.0, 2.0, start);
        QVERIFY(bucket.tryTake(start));
        QVERIFY(bucket.tryTake(start));
        // An hour at 100 a second would make 360,000 tokens, but only the burst of 2 can be taken.
        const auto later = start + 1h;
        QVERIFY(bucket.tryTake(later));
        QVERIFY(bucket.tryTake(later));
        QVERIFY(!bucket.tryTake(later));
    }
};

QTEST_GUILESS_MAIN(RelayTokenBucketTest)
#include "relay_token_bucket_test.moc"

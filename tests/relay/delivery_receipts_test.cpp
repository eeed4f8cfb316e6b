#include "delivery_receipts.h"

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <string>

using zantrel::relayserver::DeliveryReceipts;

namespace {

const std::string uid = "0b5f4c0e-1f7a-4c3e-9d2a-6e8b1a2c3d4e";

std::string quotedId(int n)
{
    return "\"scan-" + std::to_string(n) + '"';
}

} // namespace

class DeliveryReceiptsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each receipt comes out once, in order, when the stream is written past it.
    void receiptsComeDueInOrderAsTheStreamIsWritten()
    {
        DeliveryReceipts receipts;
        receipts.add(100, uid, quotedId(1), {});
        // From another relay node, which waits for the answer at its own address.
        receipts.add(250, "other", quotedId(2), "zantrel.reply.node-2.0.7");
        receipts.add(400, uid, quotedId(3), {});
        QVERIFY(!receipts.takeDue(99));

        auto due = receipts.takeDue(250);
        QVERIFY(due);
        QCOMPARE(due->senderUid, std::string_view(uid));
        QCOMPARE(due->quotedId, std::string_view(quotedId(1)));
        QVERIFY(due->replyTo.empty());
        due = receipts.takeDue(250);
        QVERIFY(due);
        QCOMPARE(due->senderUid, std::string_view("other"));
        QCOMPARE(due->quotedId, std::string_view(quotedId(2)));
        QCOMPARE(due->replyTo, std::string_view("zantrel.reply.node-2.0.7"));
        QVERIFY(!receipts.takeDue(250));
        QCOMPARE(receipts.waiting(), std::size_t{1});

        receipts.add(500, uid, quotedId(4), {});
        for (const int expected : {3, 4}) {
            due = receipts.takeDue(UINT64_MAX);
            QVERIFY(due);
            QCOMPARE(due->quotedId, std::string_view(quotedId(expected)));
        }
        QVERIFY(!receipts.takeDue(UINT64_MAX));
        QCOMPARE(receipts.waiting(), std::size_t{0});
    }

    // A receiver whose queue never empties: each write reaches the socket while the next
    // message already waits. What was answered is given back, so the memory held stays that
    // of the few receipts waiting, however many messages pass.
    void memoryStaysBoundedWhileTheQueueNeverEmpties()
    {
        DeliveryReceipts receipts;
        constexpr int messages = 200'000;
        constexpr int inFlight = 8;
        std::size_t mostHeld = 0;
        int answered = 0;
        for (int n = 0; n < messages; ++n) {
            receipts.add(static_cast<std::uint64_t>(n + 1) * 100, uid, quotedId(n), {});
            // Written up to the message `inFlight` before this one.
            const std::uint64_t writtenUpTo = n + 1 >= inFlight ? static_cast<std::uint64_t>(n + 1 - inFlight) * 100 : 0;
            while (const auto due = receipts.takeDue(writtenUpTo)) {
                QCOMPARE(due->quotedId, std::string_view(quotedId(answered++)));
            }
            QCOMPARE(receipts.waiting(), static_cast<std::size_t>(std::min(n + 1, inFlight)));
            mostHeld = std::max(mostHeld, receipts.heldBytes());
        }
        QCOMPARE(answered, messages - inFlight);
        QVERIFY2(mostHeld < 8 * 1024, qPrintable(QStringLiteral("%1 bytes held").arg(mostHeld)));
    }
};

QTEST_GUILESS_MAIN(DeliveryReceiptsTest)
#include "delivery_receipts_test.moc"

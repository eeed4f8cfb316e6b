// How frames move through the relay when many go at once: what is queued together arrives
// whole and in order, and a device that stops reading is cut off at its queue's cap without
// losing anyone's answer.
#include "support/raw_peer.h"
#include "support/relay_client.h"
#include "support/relay_process.h"

#include <QTest>

#include <map>
#include <string>
#include <vector>

using zantrel::wire::Json;
using zantrel::test::RawPeer;
using zantrel::test::RelayClient;
using zantrel::test::RelayProcess;

namespace {

Json sendFrame(const std::string &id, const QString &to, Json payload)
{
    return Json{{"type", "relay.send"}, {"id", id}, {"to", to.toStdString()}, {"payload", std::move(payload)}};
}

// A filler that shows where a frame was cut or shifted: its own index, then its size.
std::string filler(int index, std::size_t size)
{
    std::string text = std::to_string(index) + ':';
    while (text.size() < size) {
        text += static_cast<char>('a' + (text.size() + static_cast<std::size_t>(index)) % 26);
    }
    return text;
}

// The whole relay.message frames in what a raw peer read: a frame cut off by the end of the
// connection is not one.
int wholeMessages(const QByteArray &received)
{
    qsizetype at = received.indexOf("\r\n\r\n") + 4;
    int count = 0;
    for (;;) {
        if (received.size() - at < 2) {
            return count;
        }
        quint64 length = static_cast<quint8>(received[at + 1]) & 0x7FU;
        qsizetype header = 2;
        if (length >= 126) {
            const qsizetype extra = length == 126 ? 2 : 8;
            if (received.size() - at < header + extra) {
                return count;
            }
            length = 0;
            for (qsizetype i = 0; i < extra; ++i) {
                length = (length << 8) | static_cast<quint8>(received[at + header + i]);
            }
            header += extra;
        }
        if (static_cast<quint64>(received.size() - at - header) < length) {
            return count;
        }
        count += received.mid(at + header, static_cast<qsizetype>(length)).contains("\"type\":\"relay.message\"") ? 1 : 0;
        at += header + static_cast<qsizetype>(length);
    }
}

} // namespace

class RelayFlowTest : public QObject
{
    Q_OBJECT

private slots:
    // One burst from the source is read at once, so the relay queues its messages for the
    // receiver, and the acknowledgements for the source, in the same turn and writes them
    // together: each must still arrive as its own frame, whole, in order, in every length form.
    void framesQueuedTogetherArriveWholeAndInOrder()
    {
        // The receiver reads only once all is sent: its queue may hold everything meanwhile.
        RelayProcess relay(Json{{"max_message_bytes", 1 << 20}, {"max_queued_bytes", 64 << 20}, {"messages_per_second", 1e6}, {"message_burst", 1e6}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        RelayClient source(relay);
        RelayClient receiver(relay);
        QVERIFY(source.open() && receiver.open());
        QVERIFY(source.registerDevice());
        const auto receiverIdentity = receiver.registerDevice();
        QVERIFY(receiverIdentity);

        const std::vector<std::size_t> sizes{1, 100, 126, 200, 1'000, 65'500, 65'600, 300'000};
        constexpr int count = 120;
        for (int i = 0; i < count; ++i) {
            const std::size_t size = sizes[static_cast<std::size_t>(i) % sizes.size()];
            source.send(sendFrame("m-" + std::to_string(i), receiverIdentity->uid, Json{{"f", filler(i, size)}}));
        }
        for (int i = 0; i < count; ++i) {
            const auto message = receiver.next(20'000);
            QVERIFY2(message, qPrintable(QStringLiteral("message %1 of %2 did not arrive; the relay's log ends:\n%3").arg(i).arg(count).arg(relay.stderrText().right(3000))));
            QCOMPARE(message->value("id", ""), "m-" + std::to_string(i));
            QVERIFY(message->at("payload").at("f") == filler(i, sizes[static_cast<std::size_t>(i) % sizes.size()]));
        }
        for (int i = 0; i < count; ++i) {
            const auto answer = source.next(20'000);
            QVERIFY(answer);
            QCOMPARE(answer->value("type", ""), "relay.delivered");
            QCOMPARE(answer->value("id", ""), "m-" + std::to_string(i));
        }
        QCOMPARE(receiver.pendingFrames(), 0);
        QVERIFY(relay.stop());
    }

    // A receiver that stops reading fills the socket, then its queue; past the cap the relay
    // drops it. Every send still gets exactly one answer: delivered for what reached its
    // socket, receiver_offline for the rest. The source and the relay go on.
    void slowReaderIsCutOffAtTheQueueCap()
    {
        RelayProcess relay(Json{{"max_queued_bytes", 256 * 1024},
                                {"messages_per_second", 1e6},
                                {"message_burst", 1e6},
                                {"ping_interval_ms", 3'600'000}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        RelayClient source(relay);
        QVERIFY(source.open() && source.registerDevice());
        const auto receiverIdentity = zantrel::test::registeredDevice(relay);
        QVERIFY(receiverIdentity);
        RawPeer receiver(relay, true);
        QVERIFY(receiver.waitReady() && receiver.upgrade() && receiver.authenticate(receiverIdentity->authToken));
        receiver.pauseReading();

        // Far more than the socket buffers on both sides and the queue's cap together hold.
        constexpr int count = 600;
        const Json payload{{"f", std::string(60'000, 'x')}};
        for (int i = 0; i < count; ++i) {
            source.send(sendFrame("m-" + std::to_string(i), receiverIdentity->uid, payload));
        }
        std::map<std::string, std::vector<std::string>> answers;
        for (int i = 0; i < count; ++i) {
            const auto answer = source.next(30'000);
            QVERIFY2(answer, qPrintable(QStringLiteral("%1 of %2 answered").arg(i).arg(count)));
            const std::string kind = answer->value("type", "") == "relay.delivered" ? "delivered" : answer->at("error").value("code", "");
            answers[answer->value("id", "")].push_back(kind);
        }
        QCOMPARE(answers.size(), static_cast<std::size_t>(count));
        int delivered = 0;
        for (const auto &[id, kinds] : answers) {
            QCOMPARE(kinds.size(), 1U);
            QVERIFY2(kinds[0] == "delivered" || kinds[0] == "receiver_offline", kinds[0].c_str());
            delivered += kinds[0] == "delivered" ? 1 : 0;
        }
        QVERIFY(delivered < count);
        // What the relay called delivered had reached the socket: the receiver, reading
        // again, finds exactly that much before the connection ends.
        receiver.resumeReading();
        QVERIFY(receiver.waitClosed(30'000));
        QCOMPARE(wholeMessages(receiver.received()), delivered);
        QVERIFY(relay.stderrText().contains(QStringLiteral("dropped: it does not read what it is sent")));

        RelayClient another(relay);
        QVERIFY(another.open());
        QCOMPARE(another.authenticate(receiverIdentity->authToken).value_or(Json::object()).value("type", ""), "relay.ready");
        source.send(sendFrame("after", receiverIdentity->uid, Json{{"f", "x"}}));
        const auto after = another.next();
        QVERIFY(after);
        QCOMPARE(after->value("id", ""), "after");
        QVERIFY(relay.stop());
    }

    // A device that sends a burst before it reads, while the relay's writes to it are blocked
    // because it does not read yet: the relay keeps reading it, so its burst reaches the
    // receiver meanwhile, and once it reads it finds everything it was sent.
    void burstIsReadWhileWritesToTheSenderAreBlocked()
    {
        RelayProcess relay(Json{{"max_queued_bytes", 64 << 20},
                                {"messages_per_second", 1e6},
                                {"message_burst", 1e6},
                                {"ping_interval_ms", 3'600'000}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        RelayClient other(relay);
        QVERIFY(other.open());
        const auto otherIdentity = other.registerDevice();
        QVERIFY(otherIdentity);
        const auto peerIdentity = zantrel::test::registeredDevice(relay);
        QVERIFY(peerIdentity);
        RawPeer peer(relay, true);
        QVERIFY(peer.waitReady() && peer.upgrade() && peer.authenticate(peerIdentity->authToken));
        peer.pauseReading();

        // Far more than the sockets between the relay and the peer hold, and less than its queue.
        constexpr int toPeer = 300;
        const Json payload{{"f", std::string(60'000, 'x')}};
        for (int i = 0; i < toPeer; ++i) {
            other.send(sendFrame("to-peer-" + std::to_string(i), peerIdentity->uid, payload));
        }
        // The relay's writes to the peer stall once its socket is full.
        int delivered = 0;
        int messages = 0;
        const auto take = [&](int timeoutMs) {
            const auto frame = other.next(timeoutMs);
            if (frame) {
                const std::string type = frame->value("type", "");
                delivered += type == "relay.delivered" ? 1 : 0;
                messages += type == "relay.message" ? 1 : 0;
            }
            return frame.has_value();
        };
        QVERIFY(take(20'000));
        while (take(500)) {
        }
        QVERIFY2(delivered < toPeer, "the relay's writes to the peer should be blocked");

        constexpr int burst = 20;
        for (int i = 0; i < burst; ++i) {
            peer.sendText(QByteArray::fromStdString(sendFrame("from-peer-" + std::to_string(i), otherIdentity->uid, Json{{"n", i}}).dump()));
        }
        while (messages < burst && take(10'000)) {
        }
        QCOMPARE(messages, burst);
        QVERIFY(delivered < toPeer);

        peer.resumeReading();
        while (delivered < toPeer && take(20'000)) {
        }
        QCOMPARE(delivered, toPeer);
        QVERIFY(peer.waitReceived("\"to-peer-" + QByteArray::number(toPeer - 1) + '"', 1, 20'000));
        QVERIFY(peer.waitReceived("relay.delivered", burst));
        QVERIFY(relay.stop());
    }
};

QTEST_GUILESS_MAIN(RelayFlowTest)
#include "relay_flow_test.moc"

/*
 * Feeds hand-built client frames to FrameReader and checks the headers and close frames the relay
 * writes. The reading tests go through one helper, which cuts the input into pieces, gives them to
 * a fresh reader and turns each event into a short string, so that a test compares plain text.
 * Bytes the reader has not taken stay in the helper's buffer and are offered again with the next
 * piece.
 */
#include "transport/websocket_frames.h"

#include "core/wire/websocket_frame_header.h"

#include <QTest>

#include <string>
#include <vector>

using namespace zantrel::relayserver::websocket;

namespace {

// A client's frame: masked with a key that changes every byte, as devices send them.
std::string clientFrame(std::uint8_t first, std::string_view payload, std::uint64_t claimedSize = UINT64_MAX)
{
    // UINT64_MAX means the payload's real size. Another value goes into the header as it is, so a
    // frame can announce 2,000,000 bytes and bring none.
    const std::uint64_t size = claimedSize == UINT64_MAX ? payload.size() : claimedSize;
    std::string frame(zantrel::wire::WebSocketFrameHeader(first, size, true).bytes());
    const std::string mask = "\x12\x34\x56\x78";
    frame += mask;
    // Masking is an XOR with the key repeated every four bytes, and doing it again undoes it: 'h'
    // (0x68) with 0x12 travels as 0x7A.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return frame;
}

std::string text(std::string_view payload) { return clientFrame(0x81, payload); }

struct Seen
{
    std::vector<std::string> events; // "kind:payload" or "failure:code"
    std::size_t left = 0;            // bytes never taken
};

const char *kindName(Event::Kind kind)
{
    switch (kind) {
    case Event::Kind::message:
        return "message";
    case Event::Kind::ping:
        return "ping";
    case Event::Kind::pong:
        return "pong";
    case Event::Kind::close:
        return "close";
    case Event::Kind::failure:
        return "failure";
    }
    return "?";
}

// Feeds the input in pieces of `chunk` bytes, keeping what was not taken, as the transport
// does with what each read brings.
Seen readAll(const std::string &input, std::size_t chunk, std::size_t maxMessage = 1 << 20)
{
    FrameReader reader(maxMessage);
    Seen seen;
    std::string buffer;
    // chunk must not be zero, or the loop would never advance. substr shortens the last piece by
    // itself.
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        buffer += input.substr(at, chunk);
        std::size_t taken = 0;
        for (;;) {
            std::size_t consumed = 0;
            // Called until it has no event to give, so a reader that has failed must also come
            // back empty or this would not end. What it consumed counts even without an event,
            // since a fragment can be taken before its message is whole.
            const auto event = reader.next(buffer.data() + taken, buffer.size() - taken, consumed);
            taken += consumed;
            if (!event) {
                break;
            }
            // A close or a failure shows its code, then its text if it has one: code 1000 with
            // "bye" becomes "close:1000:bye".
            const std::string detail = event->kind == Event::Kind::failure || event->kind == Event::Kind::close
                ? std::to_string(event->code) + (event->payload.empty() ? "" : ":" + std::string(event->payload))
                : std::string(event->payload);
            seen.events.push_back(std::string(kindName(event->kind)) + ':' + detail);
        }
        // What remains is the start of a frame still arriving, and the next piece is appended to
        // it.
        buffer.erase(0, taken);
        // As the connection does whenever it has handled all it read.
        reader.releaseHeld();
    }
    seen.left = buffer.size();
    return seen;
}

} // namespace

class WebSocketFramesTest : public QObject
{
    Q_OBJECT

private slots:
    // Whatever pieces the socket delivers them in, the same events come out, and a message of
    // several frames with a ping between them is put together.
    void framesReadTheSameInAnyPieces()
    {
        // Over 65,535 bytes, so it needs the 64-bit length. With the 125 and 126 byte texts, all
        // three length forms are read.
        const std::string big(70'000, 'b');
        // 0x01 opens a text without finishing it, 0x00 continues it and 0x80 ends it. The ping
        // between them is reported first, before "part of". In the close frame, 0x03E8 is 1000,
        // and the literal is split because the 'b' of "bye" would otherwise be read as part of the
        // hex escape.
        const std::string input = text("first") + text(std::string(125, 'x')) + text(std::string(126, 'y'))
            + clientFrame(0x01, "par") + clientFrame(0x89, "hi") + clientFrame(0x00, "t o") + clientFrame(0x80, "f") + text(big)
            + clientFrame(0x82, "\xff\xfe binary") + clientFrame(0x8A, "") + clientFrame(0x88, "\x03\xe8" "bye");
        const std::vector<std::string> expected{"message:first", "message:" + std::string(125, 'x'), "message:" + std::string(126, 'y'),
                                                "ping:hi", "message:part of", "message:" + big, "message:\xff\xfe binary", "pong:",
                                                "close:1000:bye"};
        // Single bytes split each header and mask; the full size puts all the frames in the buffer
        // at once.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, input.size()}) {
            const Seen seen = readAll(input, chunk);
            QCOMPARE(seen.events, expected);
            QCOMPARE(seen.left, 0U);
        }
    }

    void faultsCloseWithTheirCode_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("event");
        const auto row = [](const char *name, const std::string &input, const char *event) {
            QTest::newRow(name) << QByteArray::fromStdString(input) << QString::fromLatin1(event);
        };
        row("unmasked", std::string("\x81\x02hi", 4), "failure:1002");
        // 0xC1 is a final text frame (0x81) with the bit 0x40 added, which needs an extension to
        // have a meaning.
        row("reserved bit", clientFrame(0xC1, "x"), "failure:1002");
        row("unknown opcode", clientFrame(0x83, "x"), "failure:1002");
        row("continuation of nothing", clientFrame(0x80, "x"), "failure:1002");
        row("message inside another", clientFrame(0x01, "a") + text("b"), "failure:1002");
        row("fragmented ping", clientFrame(0x09, "x"), "failure:1002");
        row("ping over 125 bytes", clientFrame(0x89, std::string(126, 'p')), "failure:1002");
        row("close of one byte", clientFrame(0x88, "\x03"), "failure:1002");
        // 0x03ED is 1005, a code that may not be sent in a close frame.
        row("close with a reserved code", clientFrame(0x88, std::string("\x03\xed", 2)), "failure:1002");
        row("text not UTF-8", text("\xc3\x28"), "failure:1007");
        row("text an encoded surrogate", text("\xed\xa0\x80"), "failure:1007");
        // E2 82 is a valid start of a three-byte character, so the fault appears only when the
        // next fragment brings FF.
        row("fragments not UTF-8 together", clientFrame(0x01, "\xe2\x82") + clientFrame(0x80, "\xff"), "failure:1007");
        // Refused on the header alone: the payload never has to arrive.
        row("frame over the limit", clientFrame(0x81, "", 2'000'000), "failure:1009");
        // Each fragment is below the limit of 1,048,576 bytes, but together they announce
        // 1,200,000. The second one sends only its header.
        row("fragments over the limit", clientFrame(0x01, std::string(600'000, 'a')) + clientFrame(0x80, "", 600'000), "failure:1009");
        // The top bit of a 64-bit length must be zero, so this is a protocol error (1002) and not
        // a message that is too big (1009).
        row("length past 2^63", clientFrame(0x81, "", 1ULL << 63), "failure:1002");
    }

    void faultsCloseWithTheirCode()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, event);
        const Seen seen = readAll(input.toStdString(), input.size());
        QVERIFY(!seen.events.empty());
        QCOMPARE(QString::fromStdString(seen.events.back()), event);
        // Nothing is read after a fault.
        QCOMPARE(readAll(input.toStdString() + text("after"), input.size() + 100).events.back(), seen.events.back());
    }

    // The relay's frames as a client reads them: the three length forms and the close frame.
    void headersCarryTheLength()
    {
        // The sizes sit on both sides of each change of form: 125 and 126, 65535 and 65536.
        for (const std::size_t size : {std::size_t{0}, std::size_t{125}, std::size_t{126}, std::size_t{65535}, std::size_t{65536}}) {
            std::string frame;
            appendHeader(frame, Opcode::text, size);
            QCOMPARE(static_cast<std::uint8_t>(frame[0]), 0x81U);
            const std::size_t header = size < 126 ? 2 : size <= 0xFFFF ? 4 : 10;
            QCOMPARE(frame.size(), header);
            // The whole byte is taken, so a mask bit set by mistake would add 128 and fail the
            // comparison.
            std::uint64_t length = static_cast<std::uint8_t>(frame[1]);
            if (header > 2) {
                length = 0;
                for (std::size_t i = 2; i < header; ++i) {
                    // The longer forms send the highest byte first: 126 arrives as 00 7E.
                    length = (length << 8) | static_cast<std::uint8_t>(frame[i]);
                }
            }
            QCOMPARE(length, size);
        }
        std::string close;
        appendClose(close, closeCode::policyViolation, std::string(200, 'r'));
        QCOMPARE(close.size(), 2U + 125U); // the reason is cut to fit a control frame
        // 0x88 is a final close frame, 0x7D its 125 bytes of payload and 0x03F0 the code 1008,
        // which leaves 123 bytes for the reason.
        QCOMPARE(close.substr(0, 4), std::string("\x88\x7d\x03\xf0", 4));
    }
};

QTEST_GUILESS_MAIN(WebSocketFramesTest)
#include "websocket_frames_test.moc"

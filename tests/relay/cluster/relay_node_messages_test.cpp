/*
 * Exercises the functions that turn node messages and reply subjects into bytes and back, without
 * a NATS server or a relay process. The round trips hand a writer's output straight to its reader,
 * while the table of rejected messages packs its records by hand to get contents that are wrong in
 * one chosen place. Reply subjects are followed as a chain: a prefix grows into a subject, the
 * subject is split into a shard base and a request, and the base yields the batch subject.
 * Malformed requests, sender answers and claims read as nothing, but an unreadable lone answer
 * reads as uncertain.
 */
#include "cluster/node_messages.h"
#include "routing/packed_fields.h"

#include <QTest>

#include <string>

using namespace zantrel::relayserver;

namespace {

const std::string senderUid = "0b5f4c0e-1f7a-4c3e-9d2a-6e8b1a2c3d4e";
// The same UID in capitals, so that only the letter case can be the reason for a refusal.
const std::string upperSenderUid = "0B5F4C0E-1F7A-4C3E-9D2A-6E8B1A2C3D4E";
// Shaped like the result of newReplyPrefix: node name, hyphen, 16 characters and a closing dot.
const std::string claimer = "zantrel.reply.node-1-0123456789abcdef.";

std::string fields(char kind, std::initializer_list<std::string_view> values)
{
    // Claims carry no kind character in front, which '\0' stands for here; requests and answers
    // start with theirs.
    std::string record = kind == '\0' ? std::string() : std::string(1, kind);
    for (const auto value : values) {
        packed::append(record, value);
    }
    return record;
}

} // namespace

// What relay nodes say to each other through NATS: each message reads back as its writer
// wrote it, and what no node would write reads as nothing.
class NodeMessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void messagesReadBackAsWritten()
    {
        std::string request;
        // The id is passed with its JSON quotes and must come back with them.
        writeNodeRequest(request, senderUid, "\"scan-1\"", R"({"qr_code":"X"})");
        const auto read = readNodeRequest(request, 65536);
        QVERIFY(read);
        QCOMPARE(read->senderUid, senderUid);
        QCOMPARE(read->quotedId, "\"scan-1\"");
        QCOMPARE(read->payload, R"({"qr_code":"X"})");
        // Requests and sender answers must be told apart by their bytes alone.
        QVERIFY(!isSenderAnswer(request));

        const std::string answer = encodeSenderAnswer("\"scan-1\"", Outcome::uncertain);
        QVERIFY(isSenderAnswer(answer));
        const auto answerRead = readSenderAnswer(answer);
        QVERIFY(answerRead);
        QCOMPARE(answerRead->quotedId, "\"scan-1\"");
        QCOMPARE(answerRead->outcome, Outcome::uncertain);

        std::string batch;
        appendBatchAnswer(batch, "7", Outcome::delivered);
        appendBatchAnswer(batch, "9", Outcome::unknownReceiver);
        // Where a batch stops making sense, it ends.
        appendBatchAnswer(batch, "x", Outcome::offline);
        // Sound in itself, but behind the bad entry: after 7 and 9 the reader must stop at "x" and
        // not skip ahead to 10.
        appendBatchAnswer(batch, "10", Outcome::offline);
        // Each take removes one entry from the front of this view, so batch must stay unchanged
        // while it is read.
        std::string_view rest = batch;
        for (const auto &[request, outcome] : {std::pair{7, Outcome::delivered}, std::pair{9, Outcome::unknownReceiver}}) {
            const auto taken = takeBatchAnswer(rest);
            QVERIFY(taken);
            QCOMPARE(taken->request, static_cast<std::uint64_t>(request));
            QCOMPARE(taken->outcome, outcome);
        }
        QVERIFY(!takeBatchAnswer(rest));

        // An odd number above 2^53, which a detour through a double would round; it must survive
        // to the last digit.
        const std::string claimed = encodeClaim(senderUid, claimer, 1'700'000'000'123'456'789);
        const auto claim = readClaim(claimed);
        QVERIFY(claim);
        QCOMPARE(claim->uid, senderUid);
        QCOMPARE(claim->claimer, claimer);
        QCOMPARE(claim->since, 1'700'000'000'123'456'789);
    }

    // A node's answer to one request is its outcome's digit; anything else came from a node
    // that took the message all the same.
    void aLoneAnswerIsItsOutcome()
    {
        QCOMPARE(readAnswer("0"), Outcome::delivered);
        QCOMPARE(readAnswer("1"), Outcome::offline);
        QCOMPARE(readAnswer("2"), Outcome::unknownReceiver);
        QCOMPARE(readAnswer("3"), Outcome::uncertain);
        // "4" is one past the last outcome, and "01" would be offline if it were read as a number
        // instead of a single digit.
        for (const char *unreadable : {"", "4", "01", "a"}) {
            QCOMPARE(readAnswer(unreadable), Outcome::uncertain);
        }
    }

    void replySubjectsNameTheShardAndTheRequest()
    {
        const std::string prefix = newReplyPrefix("node-1");
        // 14 characters for "zantrel.reply.", 7 for "node-1-" and 1 for the last dot leave 16 of
        // the 38 that differ between prefixes.
        QVERIFY2(prefix.starts_with("zantrel.reply.node-1-") && prefix.ends_with('.') && prefix.size() == 38, prefix.c_str());
        QVERIFY(prefix != newReplyPrefix("node-1"));

        std::string subject;
        writeReplySubject(subject, prefix, 3, 42);
        QCOMPARE(subject, prefix + "3.42");
        // The reader gets only what follows the prefix, here "3.42".
        const ReplyPath path = readReplyPath(std::string_view(subject).substr(prefix.size()));
        QCOMPARE(path.shard, std::optional<std::size_t>(3));
        QVERIFY(!path.batch);
        QCOMPARE(path.request, std::optional<std::uint64_t>(42));

        // Works on the whole subject without being told the prefix, and leaves the request as
        // text.
        const auto split = splitReplySubject(subject);
        QVERIFY(split);
        QCOMPARE(split->shardBase, prefix + "3.");
        QCOMPARE(split->request, "42");
        // A batch subject names the shard but no request, since each entry in a batch carries its
        // own number.
        const std::string batch = batchSubject(split->shardBase);
        const ReplyPath batchPath = readReplyPath(std::string_view(batch).substr(prefix.size()));
        QCOMPARE(batchPath.shard, std::optional<std::size_t>(3));
        QVERIFY(batchPath.batch);
        QCOMPARE(batchPath.request, std::nullopt);

        // Another publisher's own subject, answered on its own.
        QCOMPARE(splitReplySubject("_INBOX.abc.1"), std::nullopt);
    }

    // Qt runs this first and then calls the test of the same name once for each row.
    void whatNoNodeWritesIsNothing_data()
    {
        QTest::addColumn<QString>("message");
        // Bytes rather than a QString, so a record keeps its exact length and contents.
        QTest::addColumn<QByteArray>("data");
        const auto row = [](const char *name, const char *message, const std::string &data) {
            QTest::newRow(name) << QString::fromLatin1(message) << QByteArray::fromStdString(data);
        };
        row("request from an upper-case UID", "request", fields('m', {upperSenderUid, "\"id\"", "{}"}));
        // Starts with the kind of a sender answer, though its fields would do for a request.
        row("request of another kind", "request", fields('a', {senderUid, "\"id\"", "{}"}));
        row("answer with an unknown outcome", "answer", fields('a', {"\"id\"", "4"}));
        // Without its quotes the id could not be put into a JSON answer as it stands.
        row("answer with an id that is no JSON string", "answer", fields('a', {"id", "0"}));
        row("answer cut short", "answer", fields('a', {"\"id\""}));
        row("claim of an upper-case UID", "claim", fields('\0', {upperSenderUid, claimer, "1"}));
        row("claim of a time that is no number", "claim", fields('\0', {senderUid, claimer, "soon"}));
        row("claim cut short", "claim", fields('\0', {senderUid, claimer}));
    }

    void whatNoNodeWritesIsNothing()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, data);
        const std::string_view bytes(data.constData(), static_cast<std::size_t>(data.size()));
        // The word in the row picks the reader. Whatever is neither request nor answer goes to
        // readClaim, so a new kind of row needs its own branch.
        if (message == u"request") {
            QCOMPARE(readNodeRequest(bytes, 65536).has_value(), false);
        } else if (message == u"answer") {
            QCOMPARE(readSenderAnswer(bytes).has_value(), false);
        } else {
            QCOMPARE(readClaim(bytes).has_value(), false);
        }
    }
};

QTEST_GUILESS_MAIN(NodeMessagesTest)
#include "relay_node_messages_test.moc"

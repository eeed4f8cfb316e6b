// Every message the relay writes, read back by the application's own readers: the two sides
// agree on names, fields and order, so a change to one side alone fails here.
#include "core/wire/error_messages.h"
#include "core/wire/handshake_messages.h"
#include "core/wire/protocol.h"
#include "core/wire/server_event.h"
#include "core/wire/traffic_messages.h"

#include <QTest>

using namespace zantrel;
using namespace zantrel::wire;

namespace {

// Picks the application's reader for a row. The last two both lead to readHandshakeResponse and
// differ in its registration flag.
enum class Reader { afterHandshake, registration, authentication };

// A std::string for the relay's encoders; the expected texts need it as a QString, made once in
// the data method.
const std::string uid = "3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718";
// Pairs that start with a string make this an object, while {1, nullptr} becomes the array
// [1,null]. The quotes, the line break and the № sign put escaping and UTF-8 to work.
const Json payload = {{"qr_code", "Код № 5 \"x\"\n"}, {"n", {1, nullptr}}};

// Flattens an event into one line, so a row can state kind and fields as a single string; message,
// delivered and error tell the kinds apart.
QString describe(const ServerEvent &event)
{
    if (const auto *message = std::get_if<RelayMessage>(&event)) {
        // An absent payload reads as none, so it cannot pass for an empty object, which prints as
        // {}. The three-argument arg fills the places in one pass, so a %1 inside an id or payload
        // would stay as it is.
        return QStringLiteral("message %1 from %2: %3")
            .arg(message->id, message->from, message->payload ? QString::fromStdString(message->payload->dump()) : QStringLiteral("none"));
    }
    if (const auto *delivery = std::get_if<RelayDelivery>(&event)) {
        return QStringLiteral("delivered %1").arg(delivery->id);
    }
    // std::get throws if the event is none of the three kinds, so an unhandled one fails the test.
    const auto &error = std::get<RelayBackendError>(event);
    return QStringLiteral("error %1 %2").arg(error.id().value_or(QStringLiteral("(no id)")), error.text());
}

// Puts acceptance and refusal by the server into the same string form, so one data column covers
// both results.
QString describeHandshake(const Frame &frame, bool registration)
{
    try {
        const RelayIdentity identity = readHandshakeResponse(frame, registration);
        return QStringLiteral("identity %1 %2").arg(identity.uid, identity.authToken.value_or(QStringLiteral("(no token)")));
    } catch (const HandshakeRejected &rejected) {
        return QStringLiteral("rejected %1").arg(rejected.text());
    }
}

} // namespace

// Has to stand outside the unnamed namespace, because the macro specialises a Qt template in the
// global scope; it lets a data column hold a Reader.
Q_DECLARE_METATYPE(Reader)

class ServerMessagesRoundTripTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serverEncoderThroughDeviceReader_data()
    {
        namespace code = protocol::errorCode;
        const QString quid = QString::fromStdString(uid);
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QString>("read");
        QTest::newRow("identity") << QByteArray::fromStdString(encodeIdentity(uid, "tök-1")) << Reader::registration
                                  << QStringLiteral("identity %1 tök-1").arg(quid);
        QTest::newRow("ready") << QByteArray::fromStdString(encodeReady(uid)) << Reader::authentication
                               << QStringLiteral("identity %1 (no token)").arg(quid);
        QTest::newRow("error refusing the handshake")
            << QByteArray::fromStdString(encodeError(std::nullopt, code::invalidToken, "Сервер не знает этот токен")) << Reader::authentication
            << QStringLiteral("rejected invalid_token: Сервер не знает этот токен");
        // encodeMessage takes id and payload as ready JSON text, so the id goes in with its
        // quotes: dump turns scan-1 into "scan-1".
        QTest::newRow("message") << QByteArray::fromStdString(encodeMessage(Json("scan-1").dump(), uid, payload.dump())) << Reader::afterHandshake
                                 << QStringLiteral("message scan-1 from %1: %2").arg(quid, QString::fromStdString(payload.dump()));
        QTest::newRow("message with an empty payload") << QByteArray::fromStdString(encodeMessage(Json("ж").dump(), uid, "{}"))
                                                       << Reader::afterHandshake << QStringLiteral("message ж from %1: {}").arg(quid);
        // The relay passes the payload and the id on as their sender wrote them.
        QTest::newRow("message as its sender wrote it")
            << QByteArray::fromStdString(encodeMessage("\"scan\\u002d2\"", uid, " { \"qr_code\" : \"x\" , \"n\" : [1.50, -2] }"))
            << Reader::afterHandshake << QStringLiteral("message scan-2 from %1: {\"qr_code\":\"x\",\"n\":[1.5,-2]}").arg(quid);
        QTest::newRow("delivered") << QByteArray::fromStdString(encodeDelivered(Json("scan-1").dump())) << Reader::afterHandshake
                                   << QStringLiteral("delivered scan-1");
        QTest::newRow("delivered with an escaped id") << QByteArray::fromStdString(encodeDelivered("\"\\u0436 \\\"1\\\"\""))
                                                      << Reader::afterHandshake << QStringLiteral("delivered ж \"1\"");
        // Unlike encodeDelivered, encodeError takes the id as plain text and quotes it itself.
        QTest::newRow("error naming a send")
            << QByteArray::fromStdString(encodeError("scan-1", code::receiverOffline, "Получатель сейчас не в сети"))
            << Reader::afterHandshake << QStringLiteral("error scan-1 receiver_offline: Получатель сейчас не в сети");
        QTest::newRow("error without an id")
            << QByteArray::fromStdString(encodeError(std::nullopt, code::rateLimited, "Слишком много сообщений"))
            << Reader::afterHandshake << QStringLiteral("error (no id) rate_limited: Слишком много сообщений");
    }

    void serverEncoderThroughDeviceReader()
    {
        QFETCH(QByteArray, frame);
        QFETCH(Reader, reader);
        QFETCH(QString, read);
        // The relay writes text frames.
        const Frame text = QString::fromUtf8(frame);
        switch (reader) {
        case Reader::afterHandshake:
            QCOMPARE(describe(readServerEvent(text)), read);
            break;
        case Reader::registration:
        case Reader::authentication:
            // The flag is true for registration, so relay.identity is expected there and
            // relay.ready otherwise.
            QCOMPARE(describeHandshake(text, reader == Reader::registration), read);
            break;
        }
    }
};

QTEST_GUILESS_MAIN(ServerMessagesRoundTripTest)
#include "server_messages_round_trip_test.moc"

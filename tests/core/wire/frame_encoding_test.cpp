/*
 * Pins the exact bytes of the outgoing frames, then checks that a parsed payload survives
 * encoding. Comparing whole strings fixes field order, escaping and the lack of spaces as well as
 * the values.
 */
#include "core/wire/handshake_messages.h"
#include "core/wire/traffic_messages.h"

#include <QTest>

using namespace zantrel::wire;

class FrameEncodingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void byteForByte()
    {
        QCOMPARE(encodeRegister(), std::string(R"({"type":"relay.register"})"));
        // ö is expected as its two UTF-8 bytes, C3 B6, and the quote as a backslash escape.
        QCOMPARE(encodeAuthenticate(QStringLiteral("tök\"en")),
                 std::string("{\"type\":\"relay.authenticate\",\"auth_token\":\"t\xC3\xB6k\\\"en\"}"));

        // Payload keys keep their order even when not sorted; non-ASCII is raw UTF-8, not \u escapes.
        Json payload = Json::object();
        payload["qr_code"] = "Код\t\"1\"\n";
        payload["a"] = nullptr;
        QCOMPARE(encodeSend(QStringLiteral("scan-1"), QStringLiteral("3F2A8C1E-9B7D-4E6F-A1B2-C3D4E5F60718"), payload),
                 std::string("{\"type\":\"relay.send\",\"id\":\"scan-1\",\"to\":\"3F2A8C1E-9B7D-4E6F-A1B2-C3D4E5F60718\","
                             "\"payload\":{\"qr_code\":\"\xD0\x9A\xD0\xBE\xD0\xB4\\t\\\"1\\\"\\n\",\"a\":null}}"));
    }

    void passesParsedPayloadThroughUnchanged()
    {
        const std::string original = R"({"z":1,"b":[true,{"y":"ё","x":2.5}],"a":""})";
        const std::string frame = encodeSend(QStringLiteral("i"), QStringLiteral("u"), Json::parse(original));
        // The original is written compactly, so dump can give it back character for character,
        // with z still ahead of b and a.
        QCOMPARE(Json::parse(frame)["payload"].dump(), original);
    }
};

QTEST_GUILESS_MAIN(FrameEncodingTest)
#include "frame_encoding_test.moc"

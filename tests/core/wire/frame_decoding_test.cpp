/*
 * Checks how raw frames become JSON trees and how fields are read from them. Frames go through
 * decodeMessage as text or as bytes, which must give the same tree, or a FormatError for malformed
 * UTF-8, too deep nesting, bad syntax or a root that is not an object. The field readers are
 * tested apart from it, on trees from the library's own parser. Failures pass through
 * formatErrorOf, which turns them into strings, so the data rows can state the expected message.
 */
#include "core/wire/error_messages.h"
#include "core/wire/frame_decoding.h"

#include <QTest>

using namespace zantrel;
using namespace zantrel::wire;

namespace {

// The message of the FormatError the call fails with, or a note that it did not fail so.
template <typename Call>
QString formatErrorOf(Call call)
{
    try {
        call();
    } catch (const FormatError &e) {
        return e.message();
    } catch (const std::exception &e) {
        // The angle brackets keep this note from matching an expected message, so a failure of the
        // wrong kind shows up in the comparison with its own text.
        return QStringLiteral("<other failure: %1>").arg(QString::fromUtf8(e.what()));
    }
    return QStringLiteral("<no failure>");
}

Json object(const char *json)
{
    return Json::parse(json);
}

} // namespace

class FrameDecodingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesTextAndBinaryAlike()
    {
        const QString text = QStringLiteral(R"({"type":"relay.message","id":"ж-1","payload":{"qr_code":"Привет"}})");
        const Json fromText = decodeMessage(text);
        // A QByteArray argument makes a binary Frame, a QString a text one.
        const Json fromBinary = decodeMessage(text.toUtf8());
        QVERIFY(fromText == fromBinary);
        QCOMPARE(fromText["payload"]["qr_code"].get<std::string>(), std::string("Привет"));
        // Key order is kept as sent.
        QCOMPARE(fromText.begin().key(), std::string("type"));
    }

    void rejectsFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("binary");
        // Just the start is compared, since what follows it, such as a parse position, is not
        // fixed here.
        QTest::addColumn<QString>("messageStart");
        const QString notObject = QStringLiteral("Ответ сервера должен быть JSON-объектом");
        QTest::newRow("array") << QByteArray("[1,2]") << false << notObject;
        QTest::newRow("string") << QByteArray(R"("relay.ready")") << false << notObject;
        QTest::newRow("number") << QByteArray("42") << true << notObject;
        QTest::newRow("null") << QByteArray("null") << false << notObject;
        QTest::newRow("syntax") << QByteArray(R"({"type":)") << false << QStringLiteral("parse error");
        QTest::newRow("empty text frame") << QByteArray() << false << QStringLiteral("parse error");
        QTest::newRow("empty binary frame") << QByteArray() << true << QStringLiteral("parse error");
        // 0xC0 0xAF is a two-byte spelling of '/' (0x2F), which UTF-8 allows in one byte only.
        // This row and the next three must be binary: QString::fromUtf8 would replace the bad
        // bytes before decodeMessage saw them.
        QTest::newRow("overlong encoding") << QByteArray("{\"a\":\"\xC0\xAF\"}") << true << QStringLiteral("Malformed UTF-8");
        QTest::newRow("truncated sequence") << QByteArray("{\"a\":\"\xD0\"}") << true << QStringLiteral("Malformed UTF-8");
        // 0xED 0xA0 0x80 decodes to U+D800, half of a UTF-16 pair and no character by itself.
        QTest::newRow("lone surrogate") << QByteArray("{\"a\":\"\xED\xA0\x80\"}") << true << QStringLiteral("Malformed UTF-8");
        // The syntax is broken here as well, yet the encoding is what gets reported.
        QTest::newRow("stray continuation") << QByteArray("\x80{}") << true << QStringLiteral("Malformed UTF-8");
        // One level over the limit. The root is also an array, so the depth error must win over
        // the one about objects.
        QTest::newRow("too deep") << QByteArray(maxJsonDepth + 1, '[') + QByteArray(maxJsonDepth + 1, ']') << false
                                  << QStringLiteral("JSON nesting deeper than");
        // A second '{' straight after the first is already a syntax error, so this message shows
        // that depth is judged before syntax errors are reported.
        QTest::newRow("deep and unbalanced") << QByteArray(100000, '{') << true << QStringLiteral("JSON nesting deeper than");
    }

    void rejectsFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, binary);
        QFETCH(QString, messageStart);
        const Frame frame = binary ? Frame(bytes) : Frame(QString::fromUtf8(bytes));
        const QString message = formatErrorOf([&] { (void)decodeMessage(frame); });
        QVERIFY2(message.startsWith(messageStart), qPrintable(message));
    }

    void acceptsDepthUpToTheLimitAndBracketsInStrings()
    {
        // The outer object is one level and the arrays add maxJsonDepth - 1, which lands on the
        // limit exactly; with a limit of 3 the text would be {"a":[[]]}.
        QByteArray nested = "{\"a\":" + QByteArray(maxJsonDepth - 1, '[') + QByteArray(maxJsonDepth - 1, ']') + "}";
        QVERIFY(decodeMessage(nested).is_object());
        // The escaped quote in the middle does not end the string. A depth count that took it for
        // the end would treat the thousand '{' after it as structure.
        const QByteArray bracketsInText = "{\"a\":\"" + QByteArray(1000, '[') + "\\\"" + QByteArray(1000, '{') + "\"}";
        QVERIFY(decodeMessage(bracketsInText).is_object());
    }

    void acceptsLargeFrames()
    {
        const QByteArray large = "{\"payload\":\"" + QByteArray(4 * 1024 * 1024, 'x') + "\"}";
        // get_ref looks at the string in place, without copying its 4 MiB; the temporary tree
        // lives until the comparison is done.
        QCOMPARE(decodeMessage(large)["payload"].get_ref<const std::string &>().size(), size_t(4 * 1024 * 1024));
    }

    // The tree matches the library's own ordered parser, keys in the order written and a
    // repeated key in its first place with its last value, also for objects of thousands
    // of keys (which the library's parser takes quadratic time over).
    void treeMatchesTheLibrarysParser_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("every kind of value")
            << QByteArray(R"({"z":1,"a":[true,false,null,-2,18446744073709551615,1.5e-3,"\u00e9"],"m":{"y":{},"x":[]}})");
        // Comes out as {"b":3,"a":5,"c":4}: b and a stay where they first stood, and the inner
        // object under a is gone with its own repeated k.
        QTest::newRow("repeated keys") << QByteArray(R"({"b":1,"a":{"k":1,"k":[2]},"b":3,"c":4,"a":5})");
        QByteArray manyKeys = "{\"payload\":{";
        // Keys run down from "7200":4 to "1":1, so a tree that sorted them would differ. The last
        // pair gets no comma.
        for (int i = 7200; i > 0; --i) {
            manyKeys += '"' + QByteArray::number(i) + "\":" + QByteArray::number(i % 7) + (i > 1 ? "," : "");
        }
        manyKeys += "},\"type\":\"relay.message\"}";
        QTest::newRow("7,200 keys") << manyKeys;
    }

    void treeMatchesTheLibrarysParser()
    {
        QFETCH(QByteArray, json);
        const Json decoded = decodeMessage(json);
        // Comparing the dumped text makes key order count and gives a readable difference on
        // failure.
        QCOMPARE(QString::fromStdString(decoded.dump()), QString::fromStdString(Json::parse(json.toStdString()).dump()));
    }

    void requiredString_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // a null QString: fails
        QTest::newRow("text") << QByteArray(R"({"id":"scan-1"})") << QStringLiteral("scan-1");
        QTest::newRow("trimmed") << QByteArray(R"({"id":" \u00a0scan-1\n"})") << QStringLiteral("scan-1");
        QTest::newRow("absent") << QByteArray(R"({"other":"x"})") << QString();
        QTest::newRow("null") << QByteArray(R"({"id":null})") << QString();
        QTest::newRow("number") << QByteArray(R"({"id":7})") << QString();
        QTest::newRow("list") << QByteArray(R"({"id":["a"]})") << QString();
        QTest::newRow("object") << QByteArray(R"({"id":{"a":"b"}})") << QString();
        QTest::newRow("bool") << QByteArray(R"({"id":true})") << QString();
        QTest::newRow("empty") << QByteArray(R"({"id":""})") << QString();
        QTest::newRow("blank") << QByteArray(R"({"id":" \t\u3000"})") << QString();
    }

    void requiredString()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const Json message = Json::parse(json.toStdString());
        if (expected.isNull()) {
            // Absent, blank and wrongly typed fields share one message. The wire:: prefix is
            // needed because the bare name would find this test slot first.
            QCOMPARE(formatErrorOf([&] { (void)wire::requiredString(message, "id"); }),
                     QStringLiteral("Поле id отсутствует или пустое"));
        } else {
            QCOMPARE(wire::requiredString(message, "id"), expected);
        }
    }

    void requiredUid()
    {
        const Json message = object(R"({"uid":" 3F2A8C1E-9B7D-4E6F-A1B2-C3D4E5F60718 ","from":"not-a-uid","to":""})");
        QCOMPARE(wire::requiredUid(message, "uid"), QStringLiteral("3F2A8C1E-9B7D-4E6F-A1B2-C3D4E5F60718"));
        QCOMPARE(formatErrorOf([&] { (void)wire::requiredUid(message, "from"); }),
                 QStringLiteral("from не является корректным UUID"));
        // An empty uid fails as a missing field, before its form as a UUID is looked at.
        QCOMPARE(formatErrorOf([&] { (void)wire::requiredUid(message, "to"); }),
                 QStringLiteral("Поле to отсутствует или пустое"));
    }

    void readsBackendErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id"); // null: none
        QTest::addColumn<QString>("text");
        QTest::newRow("with id") << QByteArray(R"({"type":"relay.error","id":" scan-1 ","error":{"code":" offline ","message":" Нет связи "}})")
                                 << QStringLiteral("scan-1") << QStringLiteral("offline: Нет связи");
        // The id is taken from the top level alone, and a blank or numeric one reads as none
        // instead of failing, unlike code and message.
        QTest::newRow("id inside error is not the id") << QByteArray(R"({"error":{"id":"scan-1","code":"c","message":"m"}})")
                                                       << QString() << QStringLiteral("c: m");
        QTest::newRow("blank id") << QByteArray(R"({"id":"  ","error":{"code":"c","message":"m"}})") << QString()
                                  << QStringLiteral("c: m");
        QTest::newRow("numeric id") << QByteArray(R"({"id":5,"error":{"code":"c","message":"m"}})") << QString()
                                    << QStringLiteral("c: m");
    }

    void readsBackendErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(QString, text);
        const RelayBackendError error = readBackendError(Json::parse(json.toStdString()));
        QCOMPARE(error.id().has_value(), !id.isNull());
        if (!id.isNull()) {
            QCOMPARE(*error.id(), id);
        }
        QCOMPARE(error.text(), text);
    }

    void rejectsBackendErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        const QString noObject = QStringLiteral("relay.error не содержит объект error");
        QTest::newRow("error is text") << QByteArray(R"({"id":"x","error":"boom"})") << noObject;
        QTest::newRow("error absent") << QByteArray(R"({"id":"x"})") << noObject;
        QTest::newRow("error is list") << QByteArray(R"({"error":[]})") << noObject;
        QTest::newRow("code missing") << QByteArray(R"({"error":{"message":"m"}})") << QStringLiteral("Поле code отсутствует или пустое");
        // code is read before message: the first broken rule is the one reported.
        QTest::newRow("both missing") << QByteArray(R"({"error":{}})") << QStringLiteral("Поле code отсутствует или пустое");
        QTest::newRow("message blank") << QByteArray(R"({"error":{"code":"c","message":" "}})")
                                       << QStringLiteral("Поле message отсутствует или пустое");
    }

    void rejectsBackendErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        const Json parsed = Json::parse(json.toStdString());
        QCOMPARE(formatErrorOf([&] { (void)readBackendError(parsed); }), message);
    }
};

QTEST_GUILESS_MAIN(FrameDecodingTest)
#include "frame_decoding_test.moc"

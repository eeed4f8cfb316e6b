#include "frames/client_frames.h"
#include "frames/raw_json.h"

#include "core/wire/json.h"

#include <QTest>

#include <array>
#include <string>

using namespace zantrel::relayserver;
using zantrel::wire::Json;

namespace {

bool parses(const std::string &text)
{
    return Json::accept(text);
}

const std::string uid = "0b5f4c0e-1f7a-4c3e-9d2a-6e8b1a2c3d4e";

std::string sendText(const std::string &payload, const std::string &id = "\"scan-1\"", const std::string &to = '"' + uid + '"')
{
    return "{\"type\":\"relay.send\",\"id\":" + id + ",\"to\":" + to + ",\"payload\":" + payload + "}";
}

// The object with one more member at its end.
std::string withMember(std::string object, const std::string &member)
{
    return object.insert(object.size() - 1, ',' + member);
}

} // namespace

class RawJsonTest : public QObject
{
    Q_OBJECT

private slots:
    // The scanner never takes what a JSON parser refuses (that would be forwarded to a device
    // as it stands), takes the valid forms devices write, and leaves to the full reader the
    // valid JSON it cannot vouch for.
    void takesOnlyWhatReadersReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("taken");
        const auto row = [](const char *name, const std::string &text, bool taken) {
            QTest::newRow(name) << QByteArray::fromStdString(text) << taken;
        };
        row("empty object", "{}", true);
        row("spaces everywhere", " \t\r\n{ \"a\" : [ 1 , { } , [ ] ] }\n", true);
        row("numbers", R"({"a":[0,-0,1.5,-2e10,3E+2,4e-1,123456789012345678901234567890]})", true);
        // Plain literals where a raw string would hold \" or end in a quote: moc misreads those.
        row("escapes", "{\"a\":\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u001d \\u00e9 \\ud83d\\ude00\"}", true);
        row("UTF-8", "{\"a\":\"\xd0\x9a\xd0\xbe\xd0\xb4 \xf0\x9f\x98\x80\"}", true);
        row("literals", R"({"a":true,"b":false,"c":null})", true);
        row("depth 128", std::string(127, '[').insert(0, "{\"a\":") + std::string(127, ']') + "}", true);
        row("array at the top", "[]", false);
        row("string at the top", R"("x")", false);
        row("depth 129", std::string(128, '[').insert(0, "{\"a\":") + std::string(128, ']') + "}", false);
        row("trailing comma", R"({"a":1,})", false);
        row("trailing text", R"({"a":1} x)", false);
        row("two objects", R"({}{})", false);
        row("leading zero", R"({"a":01})", false);
        row("bare point", R"({"a":1.})", false);
        row("plus sign", R"({"a":+1})", false);
        row("bad escape", R"({"a":"\x"})", false);
        row("short unicode escape", R"({"a":"\u12"})", false);
        row("lone high surrogate", R"({"a":"\ud83d"})", false);
        row("lone low surrogate", R"({"a":"\ude00"})", false);
        row("high then not low", R"({"a":"\ud83d\u0041"})", false);
        row("raw control character", "{\"a\":\"\x01\"}", false);
        row("invalid UTF-8", "{\"a\":\"\xc3\x28\"}", false);
        row("overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", false);
        row("encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}", false);
        row("past U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}", false);
        row("unterminated string", "{\"a\":\"x", false);
        row("missing colon", R"({"a" 1})", false);
        row("key not a string", R"({a:1})", false);
        row("misspelt literal", R"({"a":tru})", false);
        row("unclosed", R"({"a":[1,2})", false);
        row("mismatched brackets", R"({"a":[1,2}])", false);
        // Valid JSON a reader might read otherwise than its raw text says: numbers past a
        // double's range (a reader refuses them as an overflow; the boundary itself is not worth
        // telling apart) and top-level keys with an escape.
        row("1e999", R"({"a":1e999})", false);
        row("-1e400", R"({"a":[-1e400]})", false);
        row("400-digit integer", "{\"a\":" + std::string(400, '7') + "}", false);
        row("overflow deep inside", R"({"a":{"b":[{"c":1.5E+309}]}})", false);
        row("exponent with many digits", R"({"a":1e00000000000000000000000000000309})", false);
        row("10^308, at the boundary", R"({"a":1e308})", false);
        row("308-digit integer", "{\"a\":" + std::string(308, '9') + "}", true);
        row("1e307", R"({"a":1e307})", true);
        row("long integer part, negative exponent", "{\"a\":" + std::string(400, '1') + "e-100}", true);
        row("underflow to zero", R"({"a":[1e-400,-1e-99999999999999999999]})", true);
        row("escaped top-level key", R"({"t\u006f":1})", false);
        row("escaped quote in a top-level key", "{\"\\\"\":1}", false);
        row("escaped key inside a value", R"({"a":{"t\u006f":1}})", true);
    }

    void takesOnlyWhatReadersReadAsWritten()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, taken);
        std::array<RawMember, 1> wanted{{{"a", {}}}};
        QCOMPARE(scanJsonObject(text.toStdString(), wanted), taken);
        if (taken) {
            QVERIFY(parses(text.toStdString()));
        }
    }

    // Each wanted member's value as it stands, the last one when a key repeats.
    void membersAreTheirTextAsWritten()
    {
        const std::string text = R"({"id" : "x", "payload": { "b" : [1, {"id":"inner"}] } ,"id":"y","other":1})";
        std::array<RawMember, 3> wanted{{{"id", {}}, {"payload", {}}, {"missing", {}}}};
        QVERIFY(scanJsonObject(text, wanted));
        QCOMPARE(wanted[0].value, std::string_view(R"("y")"));
        QCOMPARE(wanted[1].value, std::string_view(R"({ "b" : [1, {"id":"inner"}] })"));
        QVERIFY(wanted[2].value.empty());
    }

    // The plain path takes only frames whose parts need no decoding; anything else goes to
    // the full reader, which words the refusal.
    void plainSendsOnly_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("plain");
        const auto row = [](const char *name, const std::string &text, bool plain) {
            QTest::newRow(name) << QByteArray::fromStdString(text) << plain;
        };
        row("plain", sendText(R"({"qr_code":"A\u001dB"})"), true);
        row("receiver in upper case", sendText("{}", R"("scan-1")", '"' + QByteArray::fromStdString(uid).toUpper().toStdString() + '"'), true);
        row("id with an escape", sendText("{}", R"("scan\u002d1")"), false);
        row("id with a blank", sendText("{}", R"(" scan-1")"), false);
        row("id too long", sendText("{}", '"' + std::string(129, 'i') + '"'), false);
        row("id not text", sendText("{}", "7"), false);
        row("receiver not a UID", sendText("{}", R"("scan-1")", R"("nobody")"), false);
        row("payload not an object", sendText(R"("code")"), false);
        row("type with blanks", R"({"type":" relay.send ","id":"a","to":")" + uid + R"(","payload":{}})", false);
        row("invalid JSON", sendText(R"({"qr_code":"\ud800"})"), false);
        row("number past a double", sendText(R"({"qr_code":"x","n":-1e400})"), false);
        // A reader keeps the last of a repeated key, which these are once unescaped.
        row("receiver again under an escaped key", withMember(sendText("{}"), R"("t\u006f":"nobody")"), false);
        row("payload again under an escaped key", withMember(sendText("{}"), R"("p\u0061yload":{"b":2})"), false);
    }

    void plainSendsOnly()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, plain);
        const std::string frameText = text.toStdString(); // the parts point into it
        const auto send = scanPlainSend(frameText);
        QCOMPARE(send.has_value(), plain);
        if (send) {
            const Json frame = Json::parse(frameText);
            QVERIFY(Json::parse(send->quotedId) == frame["id"]);
            QCOMPARE(std::string(send->receiver()), uid);
            QVERIFY(Json::parse(send->payload) == frame["payload"]);
        }
    }
};

QTEST_GUILESS_MAIN(RawJsonTest)
#include "raw_json_test.moc"

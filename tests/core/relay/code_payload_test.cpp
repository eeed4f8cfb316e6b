/*
 * Checks that a code wrapped in a JSON payload comes back character for character, and that a
 * payload without a usable code gives no value rather than an exception.
 */
#include "core/relay/code_payload.h"

#include <QTest>

using namespace zantrel::relay;

class CodePayloadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void codeComesBackUnchanged_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("digits") << QStringLiteral("4607001234567");
        QTest::newRow("spaces and line breaks kept") << QStringLiteral("  Код 1\nстрока 2\t");
        // The literal is split because a hex escape takes every hex digit that follows: joined,
        // the 21abc would become part of the escape.
        QTest::newRow("quotes and group separator") << QStringLiteral("\"01\"\x1d" "21abc");
    }

    void codeComesBackUnchanged()
    {
        QFETCH(QString, code);
        // Going through dump and parse covers JSON escaping of quotes and control characters too.
        QCOMPARE(codeFromPayload(Json::parse(codePayload(code).dump())), std::optional(code));
    }

    void unusablePayloadHasNoCode_data()
    {
        QTest::addColumn<std::optional<Json>>("payload");
        QTest::newRow("none") << std::optional<Json>();
        QTest::newRow("not an object") << std::optional(Json::array({"qr_code"}));
        QTest::newRow("field missing") << std::optional(Json{{"code", "1"}});
        QTest::newRow("not text") << std::optional(Json{{"qr_code", 42}});
        // The field is present and is text here, so it is the blank content that makes it
        // unusable.
        QTest::newRow("white space only") << std::optional(codePayload(QStringLiteral(" \t\u00a0")));
    }

    void unusablePayloadHasNoCode()
    {
        QFETCH(std::optional<Json>, payload);
        QCOMPARE(codeFromPayload(payload), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(CodePayloadTest)
#include "code_payload_test.moc"

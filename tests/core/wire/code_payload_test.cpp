/*
 * Runs codes through the sender's payload builder and the receiver's reader and checks that they
 * come out unchanged. The sent helper adds the pass through JSON text in between, so escaping is
 * covered too. Hand-written rows add payloads that must give no code: absent, of the wrong shape,
 * or without a text field.
 */
#include "core/wire/code_payload.h"

#include <QTest>

using namespace zantrel::wire;

namespace {
const QString digits = QStringLiteral("4607001234567");
const QString spaced = QStringLiteral("  Код 1\nстрока 2\t");
// The literal is split after \x1d because 21abc are hex digits too and would be read as part of
// the escape.
const QString quoted = QStringLiteral("\"01\"\x1d" "21abc");

// As the receiver gets it: the sender's payload after a trip through JSON text.
std::optional<Json> sent(const QString &code)
{
    return Json::parse(codePayload(code).dump());
}
} // namespace

class CodePayloadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void receiverReadsWhatTheSenderBuilt_data()
    {
        QTest::addColumn<std::optional<Json>>("payload");
        QTest::addColumn<std::optional<QString>>("code");
        QTest::newRow("digits") << sent(digits) << std::optional(digits);
        QTest::newRow("spaces and line breaks kept") << sent(spaced) << std::optional(spaced);
        QTest::newRow("quotes and group separator") << sent(quoted) << std::optional(quoted);
        // Blank text, the no-break space included, counts as no code, though the spaces around a
        // real code are kept.
        QTest::newRow("white space only") << sent(QStringLiteral(" \t\u00a0")) << std::optional<QString>();
        QTest::newRow("none") << std::optional<Json>() << std::optional<QString>();
        QTest::newRow("not an object") << std::optional(Json::array({"qr_code"})) << std::optional<QString>();
        QTest::newRow("field missing") << std::optional(Json{{"code", "1"}}) << std::optional<QString>();
        QTest::newRow("not text") << std::optional(Json{{"qr_code", 42}}) << std::optional<QString>();
    }

    void receiverReadsWhatTheSenderBuilt()
    {
        QFETCH(std::optional<Json>, payload);
        QFETCH(std::optional<QString>, code);
        QCOMPARE(codeFromPayload(payload), code);
    }
};

QTEST_GUILESS_MAIN(CodePayloadTest)
#include "code_payload_test.moc"

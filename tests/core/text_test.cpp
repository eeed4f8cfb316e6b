#include "core/text.h"

#include <QTest>

using zantrel::trimmed;

class TextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trimsUnicodeSpaceAndBom_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << QStringLiteral(" \t\r\n abc \v\f") << QStringLiteral("abc");
        QTest::newRow("no-break space") << QStringLiteral("\u00A0abc\u00A0") << QStringLiteral("abc");
        QTest::newRow("next line") << QStringLiteral("\u0085abc") << QStringLiteral("abc");
        QTest::newRow("ogham, en quad, hair space") << QStringLiteral("\u1680\u2000\u200Aabc") << QStringLiteral("abc");
        QTest::newRow("line and paragraph separators") << QStringLiteral("abc\u2028\u2029") << QStringLiteral("abc");
        QTest::newRow("narrow, math, ideographic") << QStringLiteral("\u202F\u205F\u3000abc") << QStringLiteral("abc");
        QTest::newRow("byte-order mark") << QStringLiteral("\uFEFFabc\uFEFF") << QStringLiteral("abc");
        QTest::newRow("inner space kept") << QStringLiteral("  a \u00A0 b  ") << QStringLiteral("a \u00A0 b");
        QTest::newRow("all space") << QStringLiteral(" \u3000\uFEFF ") << QString();
        QTest::newRow("empty") << QString() << QString();
        // Zero-width space is a format character, not white space: it stays.
        QTest::newRow("zero-width space kept") << QStringLiteral("\u200Babc") << QStringLiteral("\u200Babc");
        QTest::newRow("cyrillic untouched") << QStringLiteral(" Привет ") << QStringLiteral("Привет");
    }

    void trimsUnicodeSpaceAndBom()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(trimmed(input), expected);
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "text_test.moc"

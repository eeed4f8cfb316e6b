/*
 * Checks two text helpers with tables of input and expected output. One strips white space and
 * byte-order marks from both ends of a text, and the other replaces control characters with
 * visible symbols while leaving line breaks and tabs alone. Each table is filled by the _data
 * method that Qt Test runs before the test of the same name.
 */
#include "core/text.h"

#include <QTest>

using zantrel::trimmed;
using zantrel::withVisibleControls;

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
        // Unicode does not class U+FEFF as white space, so a plain white-space test would leave it
        // in place.
        QTest::newRow("byte-order mark") << QStringLiteral("\uFEFFabc\uFEFF") << QStringLiteral("abc");
        // Trimming stops at the first character to keep from either end, so the no-break space
        // between a and b survives.
        QTest::newRow("inner space kept") << QStringLiteral("  a \u00A0 b  ") << QStringLiteral("a \u00A0 b");
        // The expected value is a null string, but QString compares null and empty as equal, so
        // either result passes.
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

    void showsControlCharactersAsTheirPictures_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The picture is the control code plus U+2400: 1D becomes 241D.
        QTest::newRow("marking code's GS") << QStringLiteral("0104600439931256215Nt3vh\u001D91EE06\u001D92ab")
                                           << QStringLiteral("0104600439931256215Nt3vh\u241D91EE06\u241D92ab");
        // DEL does not follow that sum: 7F maps to 2421, so it needs a case of its own. The
        // leading NUL is part of the literal and must not end the text early.
        QTest::newRow("NUL, EOT, ESC, US, DEL") << QStringLiteral("\u0000\u0004\u001B\u001F\u007F")
                                                << QStringLiteral("\u2400\u2404\u241B\u241F\u2421");
        QTest::newRow("line breaks and tabs stay") << QStringLiteral("a\r\nb\tc\nd") << QStringLiteral("a\r\nb\tc\nd");
        // U+0085 is a control character too, but it lies outside the ASCII range and is left as it
        // is, although trimming removes it at the ends.
        QTest::newRow("other text untouched") << QStringLiteral("Жук ]ъ\u0085") << QStringLiteral("Жук ]ъ\u0085");
    }

    void showsControlCharactersAsTheirPictures()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(withVisibleControls(input), expected);
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "text_test.moc"

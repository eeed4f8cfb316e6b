/*
 * Checks which texts count as a valid identifier: five groups of 8, 4, 4, 4 and 12 hexadecimal
 * digits joined by hyphens, in either letter case. White space around the text is tolerated, and
 * other wrapping is refused.
 */
#include "core/uid_validator.h"

#include <QTest>

class UidValidatorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lower case") << QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718") << true;
        QTest::newRow("upper case") << QStringLiteral("3F2A8C1E-9B7D-4E6F-A1B2-C3D4E5F60718") << true;
        QTest::newRow("mixed case") << QStringLiteral("3f2A8c1E-9b7D-4e6F-a1B2-c3D4e5F60718") << true;
        // Only the shape matters, so the all-zero identifier passes as well.
        QTest::newRow("version and variant not checked") << QStringLiteral("00000000-0000-0000-0000-000000000000") << true;
        QTest::newRow("spaces around") << QStringLiteral("  3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718  ") << true;
        QTest::newRow("line breaks around") << QStringLiteral("\n3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718\r\n") << true;
        QTest::newRow("non-hex letter") << QStringLiteral("3f2a8c1g-9b7d-4e6f-a1b2-c3d4e5f60718") << false;
        QTest::newRow("non-hex in last group") << QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f6071z") << false;
        QTest::newRow("group short") << QStringLiteral("3f2a8c1-9b7d-4e6f-a1b2-c3d4e5f60718") << false;
        // The last group has 13 digits, so a check that stopped after the twelfth would wrongly
        // accept it.
        QTest::newRow("group long") << QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f607189") << false;
        QTest::newRow("braces") << QStringLiteral("{3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718}") << false;
        QTest::newRow("urn prefix") << QStringLiteral("urn:uuid:3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718") << false;
        QTest::newRow("no hyphens") << QStringLiteral("3f2a8c1e9b7d4e6fa1b2c3d4e5f60718") << false;
        // The newline is inside the text here, so trimming cannot remove it, and the match has to
        // cover the whole text rather than its first line.
        QTest::newRow("trailing newline inside then text") << QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718\nx") << false;
        // The first character is a digit to Unicode but not to ASCII, so a Unicode-aware digit
        // test would let it through.
        QTest::newRow("full-width digits") << QStringLiteral("３f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void rule()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(zantrel::isValidUid(text), valid);
    }
};

QTEST_GUILESS_MAIN(UidValidatorTest)
#include "uid_validator_test.moc"

/*
 * Pins down how port names are ordered, first through a three-way comparison of pairs and then
 * through sorting whole lists. Table rows feed the comparison, which must give -1, 0 or 1; the
 * list tests show that sorting follows the same rules, ties and errors included.
 */
#include "core/errors.h"
#include "features/receiver/outputs/port_name_order.h"

#include <QTest>

using zantrel::FormatError;
using zantrel::receiver::comparePortNames;
using zantrel::receiver::sortPortNames;

class PortNameOrderTest : public QObject
{
    Q_OBJECT

private slots:
    void comparesNaturally_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("expected");

        QTest::newRow("number, not text") << "COM2" << "COM10" << -1;
        QTest::newRow("prefix in lower case") << "com1" << "COM2" << -1;
        QTest::newRow("case only") << "COM3" << "com3" << 0;
        QTest::newRow("leading zeros") << "COM03" << "COM3" << 0;
        QTest::newRow("prefix first") << "COM9" << "LPT1" << -1;
        // Case is folded downwards: '_' (95) sorts before 'a' (97), but would come after 'A' (65).
        QTest::newRow("prefix by character codes") << "COM_1" << "COMa1" << -1;
        QTest::newRow("whole run of digits") << "ttyUSB10" << "ttyUSB9" << 1;
        QTest::newRow("no digits: whole names") << "console" << "COM1" << 1;
        QTest::newRow("no digits, case only") << "Modem" << "modem" << 0;
        // Without digits at the end the whole names decide: 'a' (97) is above '0' (48).
        QTest::newRow("digit inside, not at the end") << "COM1a" << "COM10" << 1;
        // As numbers 10 would follow 9; as text '1' precedes '9', hence -1.
        QTest::newRow("line break in prefix: whole names") << "a\nb10" << "a\nb9" << -1;
        QTest::newRow("largest 64-bit number") << "COM9223372036854775807" << "COM1" << 1;
    }

    void comparesNaturally()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, expected);

        QCOMPARE(comparePortNames(left, right), expected);
        // Swapping the names must flip the sign, and equal names stay 0, or sorting would depend
        // on input order.
        QCOMPARE(comparePortNames(right, left), -expected);
    }

    void sortsPortListsNaturally()
    {
        QStringList names{"COM10", "COM2", "com1", "LPT1"};
        sortPortNames(names);
        QCOMPARE(names, (QStringList{"com1", "COM2", "COM10", "LPT1"}));
    }

    void keepsTheOrderOfEqualNames()
    {
        // The first three compare equal, so only a stable sort keeps them in this order.
        QStringList names{"COM3", "COM03", "com3", "COM1"};
        sortPortNames(names);
        QCOMPARE(names, (QStringList{"COM1", "COM3", "COM03", "com3"}));
    }

    void failsOnANumberBeyond64Bits()
    {
        // One above the largest signed 64-bit value, so it must throw, not wrap.
        QVERIFY_THROWS_EXCEPTION(FormatError, comparePortNames("COM9223372036854775808", "COM1"));
        QStringList names{"COM1", "COM123456789012345678901234567890"};
        QVERIFY_THROWS_EXCEPTION(FormatError, sortPortNames(names));
    }
};

QTEST_GUILESS_MAIN(PortNameOrderTest)
#include "port_name_order_test.moc"

#include "routing/packed_fields.h"

#include <QTest>

#include <string>
#include <string_view>

namespace packed = zantrel::relayserver::packed;

// The fields shards and nodes hand each other: read back as written, their lengths in the
// same byte order on every machine, and nothing read past what is there.
class PackedFieldsTest : public QObject
{
    Q_OBJECT

private slots:
    void fieldsReadBackAsWrittenInOrder()
    {
        const std::string large(0x010203, 'x');
        std::string record;
        for (const std::string_view field : {std::string_view("uid"), std::string_view(), std::string_view(large)}) {
            packed::append(record, field);
        }
        // Least significant byte first.
        QCOMPARE(record.substr(0, 7), std::string("\x03\x00\x00\x00uid", 7));
        QCOMPARE(record.substr(7, 4), std::string(4, '\0'));
        QCOMPARE(record.substr(11, 4), std::string("\x03\x02\x01\x00", 4));

        std::string_view rest = record;
        QCOMPARE(packed::take(rest), std::optional<std::string_view>("uid"));
        QCOMPARE(packed::take(rest), std::optional<std::string_view>(""));
        QCOMPARE(packed::take(rest), std::optional<std::string_view>(large));
        QVERIFY(rest.empty());
        QCOMPARE(packed::take(rest), std::nullopt);
    }

    void partOfAFieldIsNone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("part of a length") << QByteArray("\x03\x00\x00", 3);
        QTest::newRow("fewer bytes than the length says") << QByteArray("\x04\x00\x00\x00uid", 7);
        QTest::newRow("a length past any message") << QByteArray("\xff\xff\xff\xffuid", 7);
    }

    void partOfAFieldIsNone()
    {
        QFETCH(QByteArray, bytes);
        std::string_view rest(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        QCOMPARE(packed::take(rest), std::nullopt);
        QCOMPARE(rest.size(), static_cast<std::size_t>(bytes.size()));
    }
};

QTEST_GUILESS_MAIN(PackedFieldsTest)
#include "relay_packed_fields_test.moc"

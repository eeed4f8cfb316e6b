#include "limits/connection_admission.h"

#include <QTest>

#include <memory>
#include <string>

using namespace zantrel::relayserver;
using boost::asio::ip::make_address;

namespace {

// A connection in its handshake that notes when the pool ends it.
struct Connection : ConnectionAdmission::Handshaking
{
    void evict() override { evicted = true; }

    ConnectionAdmission::Place place = 0;
    bool evicted = false;
};

// A pool of the given size, and the connections it admitted, in order.
struct Pool
{
    Pool(std::size_t size, std::size_t perAddress)
    {
        limits.maxConnections = 100;
        limits.maxUnauthenticatedConnections = size;
        limits.maxUnauthenticatedPerAddress = perAddress;
    }

    // Admits and holds a connection from `address`.
    Connection &open(const std::string &address)
    {
        auto connection = std::make_shared<Connection>();
        const auto place = admission.admit(make_address(address), 0);
        connection->place = place.value_or(0);
        if (!place || !admission.hold(*place, connection)) {
            qFatal("%s was not admitted", address.c_str());
        }
        connections.push_back(connection);
        return *connection;
    }

    // Which connections were evicted, by the order they came in.
    [[nodiscard]] QList<int> evicted() const
    {
        QList<int> evicted;
        for (qsizetype i = 0; i < connections.size(); ++i) {
            if (connections[i]->evicted) {
                evicted.append(static_cast<int>(i));
            }
        }
        return evicted;
    }

    RelayLimits limits;
    ConnectionAdmission admission{limits};
    QList<std::shared_ptr<Connection>> connections;
};

} // namespace

class ConnectionAdmissionTest : public QObject
{
    Q_OBJECT

private slots:
    // Whoever fills the pool, a newcomer gets in: the oldest connection in its handshake
    // makes room, the oldest of the newcomer's own address or network when that is at its cap.
    void newcomersTakeTheOldestPlace_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QList<int>>("evicted");
        // A pool of 80, 4 per address, 16 per IPv6 /48.
        QStringList manyAddresses;
        for (int i = 0; i < 81; ++i) {
            manyAddresses << QStringLiteral("10.0.%1.%2").arg(i / 4).arg(i % 4);
        }
        QTest::newRow("a full pool gives up its oldest") << manyAddresses << QList<int>{0};
        QTest::newRow("one IPv4 address keeps its newest 4")
            << QStringList(6, QStringLiteral("192.0.2.1")) << QList<int>{0, 1};
        QTest::newRow("IPv4 written as IPv6 is the same address")
            << QStringList{"192.0.2.1", "::ffff:192.0.2.1", "192.0.2.1", "::ffff:192.0.2.1", "192.0.2.1"} << QList<int>{0};
        QStringList oneSlash64;
        for (int i = 0; i < 5; ++i) {
            oneSlash64 << QStringLiteral("2001:db8:1:2::%1").arg(i + 1);
        }
        QTest::newRow("one IPv6 /64 is one address") << oneSlash64 << QList<int>{0};
        QStringList oneSlash48;
        for (int i = 0; i < 18; ++i) {
            oneSlash48 << QStringLiteral("2001:db8:1:%1::1").arg(i + 1, 0, 16);
        }
        QTest::newRow("one IPv6 /48 holds four addresses' worth") << oneSlash48 << QList<int>{0, 1};
        QStringList slash48s;
        for (int i = 0; i < 20; ++i) {
            slash48s << QStringLiteral("2001:db8:%1::1").arg(i + 1, 0, 16);
        }
        QTest::newRow("separate /48s count apart") << slash48s << QList<int>{};
    }

    void newcomersTakeTheOldestPlace()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QList<int>, evicted);
        Pool pool(80, 4);
        for (const auto &address : addresses) {
            pool.open(address.toStdString());
        }
        QCOMPARE(pool.evicted(), evicted);
    }

    // The cap per address is never above a quarter of the pool, whatever is configured, so
    // no one address can take the pool over.
    void oneAddressHoldsAtMostAQuarter()
    {
        Pool pool(10, 16);
        for (int i = 0; i < 10; ++i) {
            pool.open("192.0.2.1");
        }
        QCOMPARE(pool.evicted(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        // The rest of the pool is still there for others.
        for (int i = 0; i < 8; ++i) {
            pool.open("198.51.100." + std::to_string(i));
        }
        QCOMPARE(pool.evicted().size(), 8);
    }

    // A place given back (authenticated, or gone) is room for the next; a place already
    // taken by a newer connection is not given back twice.
    void releasedPlacesMakeRoom()
    {
        Pool pool(2, 2);
        auto &first = pool.open("192.0.2.1");
        pool.open("192.0.2.2");
        pool.admission.release(first.place);
        pool.open("192.0.2.3");
        QVERIFY(pool.evicted().empty());
        pool.open("192.0.2.4");
        QCOMPARE(pool.evicted(), QList<int>{1});
        pool.admission.release(pool.connections[1]->place);
        pool.open("192.0.2.5");
        QCOMPARE(pool.evicted(), (QList<int>{1, 2}));
    }

    // A place that went to a newer connection before its own could be held: the caller is
    // told, and ends it.
    void placeTakenBeforeItIsHeld()
    {
        RelayLimits limits;
        limits.maxUnauthenticatedConnections = 1;
        ConnectionAdmission admission(limits);
        const auto older = admission.admit(make_address("192.0.2.1"), 0);
        const auto newer = admission.admit(make_address("192.0.2.2"), 0);
        QVERIFY(older && newer);
        QVERIFY(!admission.hold(*older, std::make_shared<Connection>()));
        QVERIFY(admission.hold(*newer, std::make_shared<Connection>()));
    }

    void fullRelayRefuses()
    {
        RelayLimits limits;
        limits.maxConnections = 3;
        limits.maxUnauthenticatedConnections = 3;
        ConnectionAdmission admission(limits);
        QVERIFY(admission.admit(make_address("192.0.2.1"), 2));
        QVERIFY(!admission.admit(make_address("192.0.2.1"), 3));
    }
};

QTEST_GUILESS_MAIN(ConnectionAdmissionTest)
#include "connection_admission_test.moc"

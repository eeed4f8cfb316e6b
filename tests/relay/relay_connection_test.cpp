/*
 * Starts a separate relay for each case and checks which connections it keeps and which it closes:
 * stalled handshakes, silent sockets that use up the limits, unanswered pings, a second connection
 * of one device, shutdown, and setups that cannot run. RelayClient acts as a device that speaks
 * the relay's protocol, while RawPeer stops at a chosen stage and exposes the raw bytes it read.
 * Limits are set before start(), then the peers connect in a fixed order, because who came first
 * decides who is closed.
 */
#include "support/raw_peer.h"
#include "support/relay_client.h"
#include "support/relay_process.h"

#include <QFile>
#include <QTest>

#include <memory>
#include <vector>

using zantrel::wire::Json;
using zantrel::test::RawPeer;
using zantrel::test::RelayClient;
using zantrel::test::RelayProcess;

namespace {

// The well-behaved device in the same case has to finish its own handshake under this limit too,
// so a much smaller value would drop it as well.
constexpr int shortTimeoutMs = 300;

} // namespace

class RelayConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    // A peer that stalls anywhere before the relay handshake is dropped, while an
    // authenticated device on the same relay stays.
    void stalledHandshakeIsClosed_data()
    {
        // The test body compares only "websocket" and "tls"; "tcp" falls through to the
        // unencrypted RawPeer. Another stage would need its own branch there.
        QTest::addColumn<QString>("stallsAt");
        QTest::newRow("before TLS") << QStringLiteral("tcp");
        QTest::newRow("before the HTTP upgrade") << QStringLiteral("tls");
        QTest::newRow("before relay.register") << QStringLiteral("websocket");
    }

    void stalledHandshakeIsClosed()
    {
        QFETCH(QString, stallsAt);
        RelayProcess relay(Json{{"handshake_timeout_ms", shortTimeoutMs}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        RelayClient device(relay);
        // The device is past its handshake before the silent peer connects, so by the time that
        // peer times out the device has been connected for longer than the limit.
        QVERIFY(device.open() && device.registerDevice());

        // A close code exists only once the WebSocket is up. For the two earlier stages the case
        // can check no more than that the socket was dropped.
        if (stallsAt == u"websocket") {
            RelayClient silent(relay);
            QVERIFY(silent.open());
            QVERIFY(silent.waitClosed());
            QCOMPARE(silent.closeCode(), 1008);
        } else {
            const bool encrypted = stallsAt == u"tls";
            RawPeer silent(relay, encrypted);
            QVERIFY(silent.waitReady());
            QVERIFY(silent.waitClosed());
        }
        QVERIFY(device.isOpen());
        QVERIFY(relay.stop());
    }

    // Connections stuck before their handshake, all from one address, take no more than
    // that address's share: a device from elsewhere still connects and registers.
    void silentSocketsFromOneAddressLeaveRoomForDevices()
    {
        // Also the number of silent sockets opened below: without a share per address they alone
        // would use up the whole relay.
        constexpr int maxConnections = 40;
        RelayProcess relay;
        // The default cap per address, which test relays otherwise lift for their devices.
        relay.setSetting("limits", Json{{"max_connections", maxConnections}, {"handshake_timeout_ms", 600'000}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        std::vector<std::unique_ptr<RawPeer>> silent;
        for (int i = 0; i < maxConnections; ++i) {
            // The loopback range holds more than one address, so these peers count as a different
            // source from the device, which names no address.
            silent.push_back(std::make_unique<RawPeer>(relay, false, QHostAddress(QStringLiteral("127.0.0.2"))));
            // Sockets past the address's share are expected to be turned away, so the case does
            // not demand waitReady() here. Waiting for each one also keeps them from piling up
            // unanswered.
            QVERIFY(silent.back()->waitSettled());
        }
        RelayClient device(relay);
        QVERIFY(device.open());
        QVERIFY(device.registerDevice());
        QVERIFY(relay.stop());
    }

    // Silent sockets fill the pool of connections in their handshake (half of 20), from
    // many addresses or from one: a registered device coming back still gets in, as the
    // oldest silent socket makes room, and one address never holds more than a quarter of
    // the pool (2 of 10, though the cap per address is 16).
    void devicesGetInPastAFullHandshakePool_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("evicted");
        // Ten sockets fill the pool of 10 with every address at its limit of 2, so the returning
        // device pushes out exactly one, index 0.
        QTest::newRow("five addresses, two each") << 5 << 2 << 1;
        // From the third socket on, each newcomer pushes out the oldest of its address: 0 to 7 go,
        // 8 and 9 stay. The pool then holds 2 of 10, so the device itself evicts nobody.
        QTest::newRow("one address, ten") << 1 << 10 << 8;
    }

    void devicesGetInPastAFullHandshakePool()
    {
        QFETCH(int, addresses);
        QFETCH(int, perAddress);
        QFETCH(int, evicted);
        RelayProcess relay;
        // Ten minutes for the handshake is far longer than the case runs, so a socket that closes
        // was closed to make room and not by the timeout.
        relay.setSetting("limits", Json{{"max_connections", 20}, {"handshake_timeout_ms", 600'000}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        // Registered while the pool is still empty, because the case is about a known device that
        // comes back with its token.
        const auto identity = zantrel::test::registeredDevice(relay);
        QVERIFY(identity);

        std::vector<std::unique_ptr<RawPeer>> silent;
        for (int i = 0; i < addresses * perAddress; ++i) {
            // With two per address, sockets 0 and 1 get the ending 2 and sockets 8 and 9 the
            // ending 6; with ten per address all get 2.
            const QHostAddress from(QStringLiteral("127.0.0.%1").arg(2 + i / perAddress));
            silent.push_back(std::make_unique<RawPeer>(relay, false, from));
            // Each peer settles before the next one connects, so the index in the vector is also
            // the order of age that the eviction checks rely on.
            QVERIFY(silent.back()->waitSettled());
        }
        RelayClient device(relay);
        QVERIFY(device.open());
        // A missing answer becomes an empty object and then an empty type, so the comparison fails
        // normally instead of reading an empty optional.
        QCOMPARE(device.authenticate(identity->authToken).value_or(Json::object()).value("type", ""), "relay.ready");

        for (int i = 0; i < evicted; ++i) {
            QVERIFY2(silent[static_cast<std::size_t>(i)]->waitClosed(), qPrintable(QStringLiteral("silent socket %1").arg(i)));
        }
        // The evictions have been seen by now, so a timeout of 0 is enough to ask whether the
        // others are still open without waiting on each.
        for (std::size_t i = static_cast<std::size_t>(evicted); i < silent.size(); ++i) {
            QVERIFY2(!silent[i]->waitClosed(0), qPrintable(QStringLiteral("silent socket %1").arg(i)));
        }
        QVERIFY(relay.stop());
    }

    void silentConnectionIsPingedThenClosed()
    {
        // The silent peer never registers, so it also counts against the handshake timeout. A
        // minute for that leaves the unanswered ping as the reason for the close.
        RelayProcess relay(Json{{"handshake_timeout_ms", 60'000}, {"ping_interval_ms", 100}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        RelayClient device(relay);
        QVERIFY(device.open() && device.registerDevice());

        RawPeer silent(relay, true);
        QVERIFY(silent.waitReady());
        QVERIFY(silent.upgrade());
        QVERIFY(silent.waitClosed());
        // FIN + opcode 9, empty payload: the ping it never answered.
        QVERIFY(silent.received().contains(QByteArrayLiteral("\x89\x00")));

        // QWebSocket answers pings, so several idle timeouts pass without closing it.
        QTest::qWait(1000);
        QVERIFY(device.isOpen());
        QVERIFY(relay.stop());
    }

    void newerConnectionReplacesOlder()
    {
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        RelayClient older(relay);
        QVERIFY(older.open());
        const auto identity = older.registerDevice();
        QVERIFY(identity);

        RelayClient newer(relay);
        QVERIFY(newer.open());
        // The token leads to the uid that the older connection still holds, so the relay has to
        // accept the newcomer and end the other.
        QCOMPARE(newer.authenticate(identity->authToken).value_or(Json::object()).value("type", ""), "relay.ready");
        QVERIFY(older.waitClosed());
        QCOMPARE(older.closeCode(), 1008);

        // The older connection's end must not unregister the newer one.
        RelayClient source(relay);
        QVERIFY(source.open() && source.registerDevice());
        // The frame is addressed to the uid, not to a connection. It is sent after the older one
        // has closed, so it arrives only if that close left the newer one's entry in place.
        source.send(Json{{"type", "relay.send"}, {"id", "after"}, {"to", identity->uid.toStdString()}, {"payload", Json::object()}});
        QCOMPARE(source.next().value_or(Json::object()).value("type", ""), "relay.delivered");
        QCOMPARE(newer.next().value_or(Json::object()).value("id", ""), "after");
        QVERIFY(relay.stop());
    }

    void stopClosesDevicesAsGoingAway()
    {
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        RelayClient device(relay);
        QVERIFY(device.open() && device.registerDevice());
        QVERIFY2(relay.stop(), qPrintable(relay.stderrText()));
        QVERIFY(device.waitClosed());
        // 1001 is WebSocket's "going away", which lets a device tell a relay that shuts down from
        // one that refuses it with 1008.
        QCOMPARE(device.closeCode(), 1001);
    }

    void unusableSetupStopsWithAReason_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing certificate") << "certificate_chain_file" << "missing.pem"
                                             << "cannot read the certificate chain file";
        QTest::newRow("certificate as key") << "private_key_file" << "cert.pem" << "unusable private key file";
        QTest::newRow("database folder missing") << "database_file" << "missing/relay.sqlite3"
                                                 << "cannot open the database";
        // SQLite creates a missing file but not a missing folder, so the row above fails on
        // opening. A file that is no database opens and fails at first use, hence the other
        // message.
        QTest::newRow("database not SQLite") << "database_file" << "cert.pem" << "cannot use the database";
        QTest::newRow("unknown setting") << "prot" << "8443" << "unknown setting \"prot\"";
    }

    void unusableSetupStopsWithAReason()
    {
        QFETCH(QString, setting);
        QFETCH(QString, value);
        QFETCH(QString, reason);
        RelayProcess relay;
        // Every value becomes a path in the relay's folder, even "8443"; that does no harm, as the
        // unknown name is what gets refused.
        relay.setSetting(setting.toStdString(), relay.filePath(value).toStdString());
        QCOMPARE(relay.runToExit(), 1);
        QVERIFY2(relay.stderrText().contains(reason), qPrintable(relay.stderrText()));
    }
};

QTEST_GUILESS_MAIN(RelayConnectionTest)
#include "relay_connection_test.moc"

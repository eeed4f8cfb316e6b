#include "support/cluster_node.h"
#include "support/haproxy_balancer.h"
#include "support/http_get.h"
#include "support/nats_server.h"
#include "support/postgres_server.h"
#include "support/relay_client.h"

#include <QSet>
#include <QTest>

#include <nats/nats.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>

using zantrel::wire::Json;
using zantrel::test::clusterNode;
using zantrel::test::HaproxyBalancer;
using zantrel::test::metricsSample;
using zantrel::test::NatsServer;
using zantrel::test::PostgresServer;
using zantrel::test::RelayClient;
using zantrel::test::RelayProcess;
using zantrel::test::TestIdentity;
using zantrel::test::outcomeOf;
using zantrel::test::sendFrame;
using zantrel::test::typeOf;

namespace {

// A device's authenticated connection to one node.
std::unique_ptr<RelayClient> authenticated(const RelayProcess &node, const TestIdentity &device)
{
    auto client = std::make_unique<RelayClient>(node);
    if (!client->open() || typeOf(client->authenticate(device.authToken)) != QStringLiteral("relay.ready")) {
        qFatal("%s did not authenticate", qPrintable(device.uid));
    }
    return client;
}

// A node's message to another as it travels through NATS: a kind, then fields of a 4-byte
// length and their bytes.
std::string nodeMessage(std::initializer_list<std::string_view> fields, char kind = 'm')
{
    std::string data(1, kind);
    for (const auto field : fields) {
        const auto size = static_cast<std::uint32_t>(field.size());
        data.append(reinterpret_cast<const char *>(&size), sizeof size);
        data.append(field);
    }
    return data;
}

// Sends until the answer is `expected`, as a user tries again while the nodes recover; the
// last answer. Each answer goes into `answers` by id, when given.
QString sendUntil(RelayClient &sender, const QString &to, const QString &expected, std::map<std::string, QString> *answers = nullptr)
{
    static int sent = 0;
    QString last;
    for (int attempt = 0; attempt < 40; ++attempt) {
        const std::string id = "try-" + std::to_string(++sent);
        sender.send(sendFrame(id, to));
        last = outcomeOf(sender.next(8000));
        if (answers != nullptr) {
            (*answers)[id] = last;
        }
        if (last == expected) {
            return last;
        }
        QTest::qWait(250);
    }
    return last;
}

} // namespace

// Real relay processes as nodes of one cluster: their devices in one PostgreSQL database,
// their messages to each other through real NATS servers.
class RelayClusterNodesTest : public QObject
{
    Q_OBJECT

private:
    PostgresServer m_postgres;
    std::string m_database;
    std::vector<std::unique_ptr<NatsServer>> m_nats;
    std::vector<std::unique_ptr<RelayProcess>> m_nodes;

    // `nodes` relay nodes on `natsServers` NATS servers (a NATS cluster when more than one).
    void startCluster(int nodes, int natsServers = 1)
    {
        m_database = m_postgres.freshDatabase();
        if (natsServers == 1) {
            m_nats.push_back(std::make_unique<NatsServer>());
        } else {
            m_nats = NatsServer::cluster(natsServers);
        }
        for (auto &server : m_nats) {
            QVERIFY2(server->start(), qPrintable(server->logText()));
        }
        for (int n = 0; n < nodes; ++n) {
            // Senders here send faster than a person: no rate limit stands in the way.
            m_nodes.push_back(clusterNode("node-" + std::to_string(n + 1), m_database, zantrel::test::natsUrls(m_nats),
                                          Json{{"messages_per_second", 100000}, {"message_burst", 100000}}));
            m_nodes.back()->setSetting("metrics", Json{{"port", 0}});
            QVERIFY2(m_nodes.back()->start(), qPrintable(m_nodes.back()->stderrText()));
        }
    }

    TestIdentity registered()
    {
        auto identity = zantrel::test::registeredDevice(*m_nodes.front());
        if (!identity) {
            qFatal("no device registered: %s", qPrintable(m_nodes.front()->stderrText()));
        }
        return *identity;
    }

private slots:
    void cleanup()
    {
        bool allStopped = true;
        for (auto &node : m_nodes) {
            // The whole log: a sanitizer's report is longer than a test message holds.
            if (!node->stop()) {
                std::cerr << node->stderrText().toStdString();
                allStopped = false;
            }
        }
        // Gone either way, so the next test starts with none of these.
        m_nodes.clear();
        m_nats.clear();
        QVERIFY2(allStopped, "a node did not stop cleanly; its log is above");
    }

    void messagesCrossNodesExactlyWithTheirAnswers()
    {
        startCluster(2);
        const TestIdentity first = registered();
        const TestIdentity second = registered();
        const auto sender = authenticated(*m_nodes[0], first);
        const auto receiver = authenticated(*m_nodes[1], second);

        const std::string code = "Ab1!,ЖЁ \"quoted\" \\ tab\there\nline2 — 𝔸";
        sender->send(sendFrame("scan-1", second.uid, code));
        const auto message = receiver->next();
        QCOMPARE(typeOf(message), "relay.message");
        QCOMPARE(message->value("id", ""), "scan-1");
        QCOMPARE(message->value("from", ""), first.uid.toStdString());
        QCOMPARE(message->at("payload").value("qr_code", ""), code);
        const auto answer = sender->next();
        QCOMPARE(typeOf(answer), "relay.delivered");
        QCOMPARE(answer->value("id", ""), "scan-1");

        // And back the other way.
        receiver->send(sendFrame("back", first.uid, "reply"));
        QCOMPARE(sender->next()->at("payload").value("qr_code", ""), "reply");
        QCOMPARE(outcomeOf(receiver->next()), "relay.delivered");
        for (const auto &node : m_nodes) {
            QCOMPARE(metricsSample(node->metricsPort(), QStringLiteral("zantrel_relay_node_messages_sent_total")), 1);
            QCOMPARE(metricsSample(node->metricsPort(), QStringLiteral("zantrel_relay_node_messages_received_total")), 1);
        }

        // Nobody holds it anywhere, or there is no such device: said at once, as on one node.
        // Its registration's connection may not yet be seen closed by its node.
        const TestIdentity away = registered();
        QCOMPARE(sendUntil(*sender, away.uid, QStringLiteral("receiver_offline")), "receiver_offline");
        sender->send(sendFrame("nobody", QStringLiteral("00000000-0000-4000-8000-000000000000")));
        QCOMPARE(outcomeOf(sender->next()), "unknown_receiver");
        QCOMPARE(receiver->pendingFrames(), 0);
    }

    void aDeviceConnectingToAnotherNodeReplacesItsOlderConnection()
    {
        startCluster(2);
        const TestIdentity device = registered();
        const TestIdentity other = registered();
        const auto older = authenticated(*m_nodes[0], device);
        const auto newer = authenticated(*m_nodes[1], device);
        QVERIFY(older->waitClosed());
        QCOMPARE(older->closeCode(), 1008);

        // Its messages reach the newer connection, from either node.
        for (auto &node : m_nodes) {
            const auto sender = authenticated(*node, other);
            sender->send(sendFrame("to-newer", device.uid));
            QCOMPARE(outcomeOf(sender->next()), "relay.delivered");
            QCOMPARE(typeOf(newer->next()), "relay.message");
        }
        QVERIFY(newer->isOpen());
    }

    // Connected to the other node while NATS was away, so no node heard of it then: once NATS
    // is back, the older connection goes.
    void aDeviceThatMovedWhileNatsWasAwayKeepsOnlyItsNewest()
    {
        startCluster(2);
        const TestIdentity device = registered();
        const auto older = authenticated(*m_nodes[0], device);
        m_nats.front()->kill();
        QVERIFY(QTest::qWaitFor([&] { return m_nodes[1]->stderrText().contains(QStringLiteral("lost NATS")); }, 10'000));
        const auto newer = authenticated(*m_nodes[1], device);
        QVERIFY(!older->waitClosed(500));

        QVERIFY2(m_nats.front()->start(), qPrintable(m_nats.front()->logText()));
        QVERIFY(older->waitClosed(15'000));
        QCOMPARE(older->closeCode(), 1008);
        QVERIFY(newer->isOpen());
    }

    // NATS gone: messages for other nodes are refused at once, those within a node go on;
    // back again, the nodes find it by themselves.
    void withoutNatsOnlyMessagesToOtherNodesFail()
    {
        startCluster(2);
        const TestIdentity first = registered();
        const TestIdentity second = registered();
        const TestIdentity neighbour = registered();
        const auto sender = authenticated(*m_nodes[0], first);
        const auto remote = authenticated(*m_nodes[1], second);
        const auto local = authenticated(*m_nodes[0], neighbour);

        std::map<std::string, QString> answers;
        m_nats.front()->kill();
        QCOMPARE(sendUntil(*sender, second.uid, QStringLiteral("nodes_unreachable"), &answers), "nodes_unreachable");
        sender->send(sendFrame("local", neighbour.uid));
        QCOMPARE(outcomeOf(sender->next()), "relay.delivered");
        QCOMPARE(typeOf(local->next()), "relay.message");

        QVERIFY2(m_nats.front()->start(), qPrintable(m_nats.front()->logText()));
        QCOMPARE(sendUntil(*sender, second.uid, QStringLiteral("relay.delivered"), &answers), "relay.delivered");
        QVERIFY(remote->isOpen());
        // What arrived did so once, and was not answered as refused or offline; whatever was
        // answered as delivered arrived.
        QSet<std::string> arrived;
        while (const auto message = remote->next(500)) {
            const std::string id = message->value("id", "");
            QVERIFY2(!arrived.contains(id), id.c_str());
            arrived.insert(id);
            QVERIFY2(answers[id] == QStringLiteral("relay.delivered") || answers[id] == QStringLiteral("delivery_unknown"),
                     qPrintable(QString::fromStdString(id) + u' ' + answers[id]));
        }
        for (const auto &[id, answer] : answers) {
            QVERIFY2(answer != QStringLiteral("relay.delivered") || arrived.contains(id), id.c_str());
        }
        for (const auto &node : m_nodes) {
            QCOMPARE(metricsSample(node->metricsPort(), QStringLiteral("zantrel_relay_nats_reconnects_total")), 1);
        }
    }

    // Whoever else can publish on NATS: what is not a node's well-formed message reaches no
    // device, is answered as not delivered, and the node goes on.
    void malformedNodeMessagesReachNoDevice()
    {
        startCluster(1);
        const TestIdentity sender = registered();
        const TestIdentity device = registered();
        const auto receiver = authenticated(*m_nodes[0], device);
        natsConnection *nats = nullptr;
        QCOMPARE(natsConnection_ConnectTo(&nats, m_nats.front()->url().c_str()), NATS_OK);
        const std::string subject = "zantrel.device." + device.uid.toStdString();
        const std::string uid = sender.uid.toStdString();
        std::string cut = nodeMessage({uid, "\"id\"", "{\"qr_code\":\"X\"}"});
        cut.resize(cut.size() - 3);
        const std::string huge = "{\"qr_code\":\"" + std::string(70'000, 'x') + "\"}";
        const std::vector<std::pair<const char *, std::string>> cases{
            {"empty", std::string()},
            {"a kind alone", std::string("m")},
            {"an unknown kind", nodeMessage({uid, "\"id\"", "{\"qr_code\":\"X\"}"}, 'z')},
            {"a field cut short", cut},
            {"a field too long for what is left", std::string("m\xff\xff\xff\x7f") + uid},
            {"an id that is no JSON string", nodeMessage({uid, "id", "{\"qr_code\":\"X\"}"})},
            {"a payload that is no object", nodeMessage({uid, "\"id\"", "\"X\""})},
            {"a payload that adds fields", nodeMessage({uid, "\"id\"", "{\"qr_code\":\"X\"},\"from\":\"someone\",\"x\":{}"})},
            {"an id that adds fields", nodeMessage({uid, "\"id\",\"from\":\"someone\"", "{\"qr_code\":\"X\"}"})},
            {"a sender that is no UID", nodeMessage({"a.b", "\"id\"", "{\"qr_code\":\"X\"}"})},
            {"a payload past the message limit", nodeMessage({uid, "\"id\"", huge})},
            {"a field more", nodeMessage({uid, "\"id\"", "{\"qr_code\":\"X\"}", "more"})},
        };
        for (const auto &[name, data] : cases) {
            natsMsg *reply = nullptr;
            const natsStatus status = natsConnection_Request(&reply, nats, subject.c_str(), data.data(), static_cast<int>(data.size()), 5000);
            QVERIFY2(status == NATS_OK, name);
            QVERIFY2(std::string_view(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply))) == "1", name);
            natsMsg_Destroy(reply);
        }
        QCOMPARE(receiver->next(500), std::nullopt);

        // A well-formed one arrives, exactly; the node lives on.
        natsMsg *reply = nullptr;
        const std::string good = nodeMessage({uid, "\"fine\"", "{\"qr_code\":\"Y\"}"});
        QCOMPARE(natsConnection_Request(&reply, nats, subject.c_str(), good.data(), static_cast<int>(good.size()), 5000), NATS_OK);
        QCOMPARE(std::string_view(natsMsg_GetData(reply), 1), "0");
        natsMsg_Destroy(reply);
        const auto message = receiver->next();
        QCOMPARE(message->value("id", ""), "fine");
        QCOMPARE(message->value("from", ""), uid);
        natsConnection_Destroy(nats);
    }

    void aNatsClusterLosingAServerKeepsTheNodesTalking()
    {
        startCluster(2, 3);
        const TestIdentity first = registered();
        const TestIdentity second = registered();
        const auto sender = authenticated(*m_nodes[0], first);
        const auto receiver = authenticated(*m_nodes[1], second);
        QCOMPARE(sendUntil(*sender, second.uid, QStringLiteral("relay.delivered")), "relay.delivered");

        for (const int lost : {0, 1}) {
            m_nats[lost]->kill();
            QCOMPARE(sendUntil(*sender, second.uid, QStringLiteral("relay.delivered")), "relay.delivered");
            QVERIFY2(m_nats[lost]->start(), qPrintable(m_nats[lost]->logText()));
        }
        QVERIFY(receiver->isOpen());
    }

    // A node that takes connections but serves nothing fails the balancer's check through its
    // TLS port, and passes it again once it goes on.
    void aStuckNodeIsMarkedDownAndUpAgain()
    {
        startCluster(2);
        HaproxyBalancer balancer(m_nodes);
        QVERIFY2(balancer.start(), qPrintable(balancer.logText()));
        QVERIFY2(balancer.waitForNodesUp(2), qPrintable(balancer.logText()));
        m_nodes[1]->freeze();
        QVERIFY2(balancer.waitForNodesUp(1), qPrintable(balancer.logText()));
        m_nodes[1]->thaw();
        QVERIFY2(balancer.waitForNodesUp(2), qPrintable(balancer.logText()));
    }

    // Three nodes behind the balancer, as devices meet them. The receiver's node dies while
    // messages cross to it, and the receiver comes back through the balancer on another.
    // Every send is answered exactly once; nothing reaches the receiver twice, and nothing
    // answered as not delivered reached it.
    void aReceiverNodeKilledMidRunLeavesEverySendAnsweredOnce()
    {
        startCluster(3);
        HaproxyBalancer balancer(m_nodes);
        QVERIFY2(balancer.start(), qPrintable(balancer.logText()));
        QVERIFY2(balancer.waitForNodesUp(3), qPrintable(balancer.logText()));
        QList<QSslCertificate> certificates;
        for (const auto &node : m_nodes) {
            certificates.append(node->certificate());
        }
        const TestIdentity first = registered();
        const TestIdentity second = registered();
        // Through the balancer; which node it took, told by the nodes' logs.
        const auto throughBalancer = [&](const TestIdentity &device, std::size_t *nodeTaken) {
            std::vector<qsizetype> before;
            for (const auto &node : m_nodes) {
                before.push_back(node->stderrText().count(QStringLiteral("authenticated ") + device.uid));
            }
            auto client = std::make_unique<RelayClient>(balancer.url(), certificates);
            if (!client->open() || typeOf(client->authenticate(device.authToken)) != QStringLiteral("relay.ready")) {
                return std::unique_ptr<RelayClient>();
            }
            // The log line may come a moment after the answer.
            const bool told = QTest::qWaitFor(
                [&] {
                    for (std::size_t n = 0; n < m_nodes.size(); ++n) {
                        if (m_nodes[n]->stderrText().count(QStringLiteral("authenticated ") + device.uid) > before[n]) {
                            *nodeTaken = n;
                            return true;
                        }
                    }
                    return false;
                },
                5000);
            return told ? std::move(client) : std::unique_ptr<RelayClient>();
        };
        std::size_t receiverNode = 0;
        std::unique_ptr<RelayClient> receiver = throughBalancer(second, &receiverNode);
        QVERIFY(receiver);
        std::size_t senderNode = receiverNode;
        std::unique_ptr<RelayClient> sender;
        for (int attempt = 0; attempt < 6 && senderNode == receiverNode; ++attempt) {
            sender = throughBalancer(first, &senderNode);
            QVERIFY(sender);
        }
        QVERIFY(senderNode != receiverNode);

        constexpr int sends = 1000;
        constexpr int inFlight = 8;
        std::map<std::string, QString> answers;
        int duplicateAnswers = 0;
        std::map<std::string, int> received;
        const auto collect = [&](RelayClient &client) {
            while (const auto message = client.next(0)) {
                ++received[message->value("id", "")];
            }
        };
        const auto takeAnswer = [&] {
            const auto answer = sender->next(15'000);
            QVERIFY2(answer, "a send was never answered");
            const std::string id = answer->value("id", "");
            duplicateAnswers += answers.contains(id) ? 1 : 0;
            answers[id] = outcomeOf(answer);
        };
        std::unique_ptr<RelayClient> killed;
        for (int n = 0; n < sends; ++n) {
            if (n == sends / 2) {
                m_nodes[receiverNode]->kill();
                QVERIFY(receiver->waitClosed());
                killed = std::move(receiver);
                std::size_t movedTo = receiverNode;
                for (int attempt = 0; attempt < 20 && !receiver; ++attempt) {
                    receiver = throughBalancer(second, &movedTo);
                }
                QVERIFY2(receiver, qPrintable(balancer.logText()));
                QVERIFY(movedTo != receiverNode);
            }
            sender->send(sendFrame("m" + std::to_string(n), second.uid));
            if (n + 1 - static_cast<int>(answers.size()) >= inFlight) {
                takeAnswer();
            }
            collect(*receiver);
        }
        while (static_cast<int>(answers.size()) < sends) {
            takeAnswer();
        }
        QCOMPARE(sender->next(1000), std::nullopt);
        collect(*killed);
        collect(*receiver);

        QCOMPARE(duplicateAnswers, 0);
        QCOMPARE(static_cast<int>(answers.size()), sends);
        std::map<QString, int> byOutcome;
        for (const auto &[id, answer] : answers) {
            ++byOutcome[answer];
            QVERIFY2(answer != QStringLiteral("receiver_offline") || !received.contains(id), id.c_str());
            QVERIFY2(answer != QStringLiteral("relay.delivered") || received.contains(id), id.c_str());
        }
        for (const auto &[id, times] : received) {
            QVERIFY2(times == 1, id.c_str());
        }
        for (const auto &[answer, count] : byOutcome) {
            qInfo("%s: %d", qPrintable(answer), count);
        }
        QVERIFY(byOutcome[QStringLiteral("relay.delivered")] >= sends / 2);
        // The balancer saw the node go.
        QVERIFY2(balancer.waitForNodesUp(2), qPrintable(balancer.logText()));
        m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(receiverNode));
    }
};

QTEST_MAIN(RelayClusterNodesTest)
#include "relay_cluster_nodes_test.moc"

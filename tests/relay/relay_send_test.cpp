#include "support/raw_peer.h"
#include "support/relay_client.h"
#include "support/relay_process.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

using zantrel::wire::Json;
using zantrel::test::RawPeer;
using zantrel::test::RelayClient;
using zantrel::test::RelayProcess;
using zantrel::test::TestIdentity;

namespace {

constexpr int maxMessageBytes = 64 * 1024;
constexpr int messageBurst = 20;

Json sendFrame(const std::string &id, const QString &to, Json payload = Json{{"qr_code", "X"}})
{
    return Json{{"type", "relay.send"}, {"id", id}, {"to", to.toStdString()}, {"payload", std::move(payload)}};
}

Json errorFrame(const std::optional<std::string> &id, const std::string &code, const std::string &message)
{
    Json frame{{"type", "relay.error"}};
    if (id) {
        frame["id"] = *id;
    }
    frame["error"] = Json{{"code", code}, {"message", message}};
    return frame;
}

// The next frame as compact JSON, for comparisons that show what came instead.
QString nextFrame(RelayClient &client)
{
    const auto frame = client.next();
    return frame ? QString::fromStdString(frame->dump()) : QStringLiteral("<nothing>");
}

QString text(const Json &frame)
{
    return QString::fromStdString(frame.dump());
}

} // namespace

// Two registered devices on one relay; each case starts them fresh.
class RelaySendTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_relay = std::make_unique<RelayProcess>(
            Json{{"max_message_bytes", maxMessageBytes}, {"messages_per_second", 0.01}, {"message_burst", messageBurst}});
        QVERIFY2(m_relay->start(), qPrintable(m_relay->stderrText()));
    }

    void cleanupTestCase() { QVERIFY2(m_relay->stop(), qPrintable(m_relay->stderrText())); }

    void init()
    {
        m_source = std::make_unique<RelayClient>(*m_relay);
        m_receiver = std::make_unique<RelayClient>(*m_relay);
        QVERIFY(m_source->open() && m_receiver->open());
        const auto source = m_source->registerDevice();
        const auto receiver = m_receiver->registerDevice();
        QVERIFY(source && receiver);
        m_sourceIdentity = *source;
        m_receiverIdentity = *receiver;
    }

    void cleanup()
    {
        m_source.reset();
        m_receiver.reset();
    }

    void messageReachesReceiverAndSenderIsAcknowledged_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("spoofFrom");
        QTest::newRow("as issued") << QString() << false;
        // The relay issues lower case; the same UID typed in upper case means the same device.
        QTest::newRow("upper-case to") << QStringLiteral("upper") << false;
        QTest::newRow("spoofed from") << QString() << true;
    }

    void messageReachesReceiverAndSenderIsAcknowledged()
    {
        QFETCH(QString, to);
        QFETCH(bool, spoofFrom);
        const Json payload = {{"qr_code", "Код № 5 ✓ \"quoted\"\n"}, {"nested", {{"z", 1}, {"a", {1.5, nullptr, true}}}}};
        const QString target = to.isEmpty() ? m_receiverIdentity.uid : m_receiverIdentity.uid.toUpper();
        Json frame = sendFrame("scan-1", QStringLiteral(" %1 ").arg(target), payload);
        if (spoofFrom) {
            frame["from"] = m_receiverIdentity.uid.toStdString();
        }
        m_source->send(frame);

        const auto message = m_receiver->next();
        QVERIFY(message);
        const Json expected = {{"type", "relay.message"},
                               {"id", "scan-1"},
                               {"from", m_sourceIdentity.uid.toStdString()},
                               {"payload", payload}};
        QCOMPARE(text(*message), text(expected));
        const auto acknowledgement = m_source->next();
        QVERIFY(acknowledgement);
        QCOMPARE(text(*acknowledgement), text({{"type", "relay.delivered"}, {"id", "scan-1"}}));
    }

    void sendToItselfIsDelivered()
    {
        m_source->send(sendFrame("self", m_sourceIdentity.uid));
        const auto first = m_source->next();
        const auto second = m_source->next();
        QVERIFY(first && second);
        QCOMPARE(first->value("type", ""), "relay.message");
        QCOMPARE(text(*second), text({{"type", "relay.delivered"}, {"id", "self"}}));
    }

    void undeliverableSendIsAnsweredWithItsId()
    {
        m_receiver.reset();
        // The relay learns of the closed connection on its own time.
        QVERIFY(QTest::qWaitFor([&] {
            m_source->send(sendFrame("probe", m_receiverIdentity.uid));
            const auto answer = m_source->next();
            return answer && answer->contains("error");
        }));
        m_source->send(sendFrame("to-offline", m_receiverIdentity.uid));
        QCOMPARE(nextFrame(*m_source), text(errorFrame("to-offline", "receiver_offline", "Получатель сейчас не в сети")));

        m_source->send(sendFrame("to-unknown", QStringLiteral("00000000-0000-4000-8000-000000000000")));
        QCOMPARE(nextFrame(*m_source), text(errorFrame("to-unknown", "unknown_receiver", "Получатель с таким UID не зарегистрирован")));
    }

    // Devices that send their close frame and hang up at once: the relay's closing writes then
    // find the connection gone, which must end that connection only.
    void devicesHangingUpMidCloseLeaveTheRelayServing()
    {
        std::vector<std::unique_ptr<RelayClient>> devices;
        for (int i = 0; i < 10; ++i) {
            devices.push_back(std::make_unique<RelayClient>(*m_relay));
            QVERIFY(devices.back()->open());
            QVERIFY(devices.back()->registerDevice());
        }
        devices.clear();
        m_source.reset();
        m_receiver.reset();
        QTest::qWait(200);
        RelayClient newcomer(*m_relay);
        QVERIFY(newcomer.open());
        QVERIFY(newcomer.registerDevice());
    }

    void badSendIsRefused_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("answeredWithId");
        QTest::addColumn<QString>("message");
        const QString to = QStringLiteral("00000000-0000-4000-8000-000000000000");
        const auto send = [&](const QString &fields) { return QStringLiteral(R"({"type":"relay.send",%1})").arg(fields); };
        QTest::newRow("blank id") << send(QStringLiteral(R"("id":" \t","to":"%1","payload":{})").arg(to)) << false
                                  << "Поле id отсутствует или пустое";
        QTest::newRow("id as number") << send(QStringLiteral(R"("id":7,"to":"%1","payload":{})").arg(to)) << false
                                      << "Поле id отсутствует или пустое";
        QTest::newRow("129-character id")
            << send(QStringLiteral(R"("id":"%1","to":"%2","payload":{})").arg(QString(129, u'я'), to)) << false
            << "id должен содержать от 1 до 128 символов";
        QTest::newRow("to not a UID") << send(QStringLiteral(R"("id":"m","to":"{%1}","payload":{})").arg(to)) << true
                                      << "to не является корректным UUID";
        QTest::newRow("to missing") << send(QStringLiteral(R"("id":"m","payload":{})")) << true
                                    << "Поле to отсутствует или пустое";
        QTest::newRow("payload a string") << send(QStringLiteral(R"("id":"m","to":"%1","payload":"x")").arg(to))
                                          << true << "Поле payload должно быть JSON-объектом";
        QTest::newRow("payload missing") << send(QStringLiteral(R"("id":"m","to":"%1")").arg(to)) << true
                                         << "Поле payload должно быть JSON-объектом";
        QTest::newRow("not JSON") << QStringLiteral("relay.send") << false
                                  << "Сообщение должно быть JSON-объектом в кодировке UTF-8";
        // Numbers no reader can hold, sent to the registered receiver ({to}): it could not read
        // the message, so the sender hears of a refusal, not of a delivery.
        for (const QString &number : {QStringLiteral("1e999"), QStringLiteral("-1e400"), QString(400, u'9')}) {
            QTest::newRow(qPrintable(QStringLiteral("payload number %1").arg(number.left(8))))
                << send(QStringLiteral(R"("id":"m","to":"{to}","payload":{"qr_code":"x","n":%1})").arg(number)) << false
                << "Сообщение должно быть JSON-объектом в кодировке UTF-8";
        }
    }

    void badSendIsRefused()
    {
        QFETCH(QString, frame);
        QFETCH(bool, answeredWithId);
        QFETCH(QString, message);
        m_source->sendText(frame.replace(QStringLiteral("{to}"), m_receiverIdentity.uid));
        const auto answer = m_source->next();
        QVERIFY(answer);
        const Json expected = errorFrame(answeredWithId ? std::optional<std::string>("m") : std::nullopt,
                                         "invalid_message", message.toStdString());
        QCOMPARE(text(*answer), text(expected));
        QVERIFY(m_source->isOpen());
        QCOMPARE(m_receiver->pendingFrames(), 0);
    }

    // Keys written with escapes are the keys they stand for, and a repeated key's last value
    // counts: the message goes where and with what any JSON reader reads in the frame.
    void escapedKeysMeanWhatTheyStandFor()
    {
        const QString frame = QStringLiteral(R"({"type":"relay.send","id":"k","to":"%1","payload":{"a":1},)"
                                             R"("t\u006f":"%2","p\u0061yload":{"b":2}})")
                                  .arg(m_receiverIdentity.uid, m_sourceIdentity.uid);
        m_source->sendText(frame);
        const auto message = m_source->next();
        QVERIFY(message);
        QCOMPARE(text(*message), text({{"type", "relay.message"},
                                       {"id", "k"},
                                       {"from", m_sourceIdentity.uid.toStdString()},
                                       {"payload", {{"b", 2}}}}));
        QCOMPARE(nextFrame(*m_source), text({{"type", "relay.delivered"}, {"id", "k"}}));
        QVERIFY(!m_receiver->next(300));
    }

    void idOf128CharactersIsDelivered()
    {
        const std::string id = QString(128, u'я').toStdString();
        m_source->send(sendFrame(id, m_receiverIdentity.uid));
        const auto acknowledgement = m_source->next();
        QVERIFY(acknowledgement);
        QCOMPARE(text(*acknowledgement), text({{"type", "relay.delivered"}, {"id", id}}));
    }

    void unknownTypeIsReportedAndSessionGoesOn()
    {
        m_source->send(Json{{"type", " relay.ping "}});
        QCOMPARE(nextFrame(*m_source), text(errorFrame(std::nullopt, "unknown_type", "Неизвестный тип сообщения: relay.ping")));
        QVERIFY(m_source->isOpen());
    }

    // Spans several TLS records each way, and its forwarded form is exactly at the limit.
    void largestForwardableMessageArrivesWhole()
    {
        const Json empty = {{"type", "relay.message"}, {"id", "big"}, {"from", m_sourceIdentity.uid.toStdString()}, {"payload", {{"f", ""}}}};
        std::string fill(maxMessageBytes - empty.dump().size(), 'x');
        for (std::size_t i = 0; i < fill.size(); i += 1000) {
            fill[i] = char('a' + (i / 1000) % 26); // a lost or repeated record would show
        }
        m_source->send(sendFrame("big", m_receiverIdentity.uid, Json{{"f", fill}}));

        const auto message = m_receiver->next();
        QVERIFY(message);
        QCOMPARE(message->dump().size(), std::size_t(maxMessageBytes));
        QVERIFY(message->at("payload").at("f") == fill);
        QCOMPARE(nextFrame(*m_source), text({{"type", "relay.delivered"}, {"id", "big"}}));
    }

    // A frame within the limit whose forwarded form (with "from") would not be.
    void messageTooLargeToForwardIsRefused()
    {
        const Json frame = sendFrame("big", m_receiverIdentity.uid, Json::object());
        const auto fill = maxMessageBytes - frame.dump().size() - std::string(R"({"f":""})").size();
        m_source->send(sendFrame("big", m_receiverIdentity.uid, Json{{"f", std::string(fill, 'x')}}));
        QCOMPARE(nextFrame(*m_source), text(errorFrame("big", "message_too_large", "Сообщение слишком большое: не более 65536 байт")));
        QCOMPARE(m_receiver->pendingFrames(), 0);
    }

    void frameOverTheLimitClosesTheConnection()
    {
        m_source->send(sendFrame("huge", m_receiverIdentity.uid, Json{{"f", std::string(maxMessageBytes, 'x')}}));
        QVERIFY(m_source->waitClosed());
        QCOMPARE(m_source->closeCode(), 1009);
        QCOMPARE(m_receiver->pendingFrames(), 0);
    }

    // The bucket holds a burst and refills far slower than the test sends.
    void sendsPastTheBurstAreRateLimited()
    {
        for (int i = 0; i < messageBurst; ++i) {
            m_source->send(sendFrame("burst-" + std::to_string(i), m_receiverIdentity.uid));
        }
        m_source->send(sendFrame("over", m_receiverIdentity.uid));
        QList<Json> answers;
        for (int i = 0; i <= messageBurst; ++i) {
            const auto answer = m_source->next();
            QVERIFY(answer);
            answers.append(*answer);
        }
        const Json limited
            = errorFrame("over", "rate_limited", "Слишком много сообщений подряд, повторите чуть позже");
        QCOMPARE(std::count(answers.begin(), answers.end(), limited), 1);
        for (int i = 0; i < messageBurst; ++i) {
            const Json delivered = {{"type", "relay.delivered"}, {"id", "burst-" + std::to_string(i)}};
            QCOMPARE(std::count(answers.begin(), answers.end(), delivered), 1);
        }
        QVERIFY(m_source->isOpen());
    }

    // The bucket is spent before a frame is parsed: past the burst even frames that are not
    // JSON are refused as over the limit, and a send still gets its id back.
    void framesPastTheBurstAreRefusedBeforeParsing_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("answeredWithId");
        // The receiver is registered only when the case starts.
        const QString to = QStringLiteral("{to}");
        QTest::newRow("not JSON") << QStringLiteral("relay.send") << false;
        QTest::newRow("a send") << QStringLiteral(R"({"type":"relay.send","id":"over","to":"%1","payload":{}})").arg(to)
                                << true;
        QTest::newRow("a send nested past the depth limit")
            << QStringLiteral(R"({"type":"relay.send","id":"over","to":"%1","payload":{"a":%2}})")
                   .arg(to, QString(1000, u'['))
            << true;
        QTest::newRow("an id past the first bytes")
            << QStringLiteral(R"({"type":"relay.send","pad":"%1","id":"over"})").arg(QString(600, u'x')) << false;
    }

    void framesPastTheBurstAreRefusedBeforeParsing()
    {
        QFETCH(QString, frame);
        QFETCH(bool, answeredWithId);
        for (int i = 0; i < messageBurst; ++i) {
            m_source->sendText(QStringLiteral("not JSON"));
            QCOMPARE(nextFrame(*m_source),
                     text(errorFrame(std::nullopt, "invalid_message", "Сообщение должно быть JSON-объектом в кодировке UTF-8")));
        }
        m_source->sendText(frame.replace(QStringLiteral("{to}"), m_receiverIdentity.uid));
        const auto limited = errorFrame(answeredWithId ? std::optional<std::string>("over") : std::nullopt, "rate_limited",
                                        "Слишком много сообщений подряд, повторите чуть позже");
        QCOMPARE(nextFrame(*m_source), text(limited));
        QVERIFY(m_source->isOpen());
        QCOMPARE(m_receiver->pendingFrames(), 0);
    }

    // The sender reconnects while its messages wait behind a receiver that is not reading:
    // every acknowledgement still reaches it, on whichever connection it has by then.
    void acknowledgementFollowsTheSenderToItsNewConnection()
    {
        // The paused receiver answers no pings; a slow machine must not see it dropped for that.
        RelayProcess relay(Json{{"messages_per_second", 1000},
                                {"message_burst", 1000},
                                {"max_queued_bytes", 256 << 20},
                                {"ping_interval_ms", 3'600'000}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        RelayClient older(relay);
        QVERIFY(older.open());
        const auto sender = older.registerDevice();
        QVERIFY(sender);
        const auto receiverIdentity = zantrel::test::registeredDevice(relay);
        QVERIFY(receiverIdentity);
        RawPeer receiver(relay, true);
        QVERIFY(receiver.waitReady() && receiver.upgrade() && receiver.authenticate(receiverIdentity->authToken));
        receiver.pauseReading();

        std::map<std::string, int> acknowledgements;
        const auto record = [&](const Json &frame) {
            QCOMPARE(frame.value("type", ""), "relay.delivered");
            ++acknowledgements[frame.value("id", "")];
        };
        // Sends until acknowledgements stop coming (the relay's writes to the receiver are
        // backed up), then a few more that surely wait.
        const Json payload = {{"f", std::string(60'000, 'x')}};
        int sent = 0;
        for (bool flowing = true; flowing && sent < 2000;) {
            older.send(sendFrame("m-" + std::to_string(sent++), receiverIdentity->uid, payload));
            const auto answer = older.next(2000);
            flowing = answer.has_value();
            if (answer) {
                record(*answer);
            }
        }
        for (int i = 0; i < 4; ++i) {
            older.send(sendFrame("m-" + std::to_string(sent++), receiverIdentity->uid, payload));
        }
        // A send to nobody is answered at once, so once its error is back the relay has routed
        // every send before it; a slow relay could otherwise lose unread sends with the old
        // connection, which no acknowledgement can fix.
        older.send(sendFrame("probe", QStringLiteral("00000000-0000-4000-8000-000000000000")));
        for (;;) {
            const auto answer = older.next(60'000);
            QVERIFY(answer);
            if (answer->value("type", "") == "relay.error") {
                QCOMPARE(answer->value("id", ""), "probe");
                break;
            }
            record(*answer);
        }

        RelayClient newer(relay);
        QVERIFY(newer.open());
        QCOMPARE(newer.authenticate(sender->authToken).value_or(Json::object()).value("type", ""), "relay.ready");
        QVERIFY(older.waitClosed());
        while (const auto frame = older.next(0)) {
            record(*frame);
        }
        const auto onOlder = acknowledgements.size();

        receiver.resumeReading();
        QVERIFY(receiver.waitReceived("\"type\":\"relay.message\"", sent, 60'000));
        while (acknowledgements.size() < static_cast<std::size_t>(sent)) {
            const auto frame = newer.next(10'000);
            QVERIFY2(frame, qPrintable(QStringLiteral("%1 of %2 acknowledged").arg(acknowledgements.size()).arg(sent)));
            record(*frame);
        }
        QVERIFY(acknowledgements.size() > onOlder);
        for (const auto &[id, times] : acknowledgements) {
            QCOMPARE(times, 1);
        }
        QVERIFY(relay.stop());
    }

private:
    std::unique_ptr<RelayProcess> m_relay;
    std::unique_ptr<RelayClient> m_source;
    std::unique_ptr<RelayClient> m_receiver;
    TestIdentity m_sourceIdentity;
    TestIdentity m_receiverIdentity;
};

QTEST_GUILESS_MAIN(RelaySendTest)
#include "relay_send_test.moc"

/*
 * Checks the first exchange between a device and the relay: registering for a uid and token,
 * coming back with the token, the errors that end a connection, and the plain HTTP answers on the
 * same port. Qt calls init() and cleanup() around each test function and each data row, so every
 * one gets its own relay in m_relay. The case about registration limits runs a second relay with
 * its own settings beside it.
 */
#include "support/relay_client.h"
#include "support/relay_process.h"

#include "core/uid_validator.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTest>

using zantrel::wire::Json;
using zantrel::test::RelayClient;
using zantrel::test::RelayProcess;

namespace {

// Gives an empty string when there is no answer or the answer is not an error, so a comparison
// with an expected code fails in both cases without reading a missing field.
QString errorCode(const std::optional<Json> &answer)
{
    if (!answer || answer->value("type", "") != "relay.error") {
        return {};
    }
    return QString::fromStdString(answer->at("error").value("code", ""));
}

} // namespace

class RelayHandshakeTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_relay = std::make_unique<RelayProcess>();
        QVERIFY2(m_relay->start(), qPrintable(m_relay->stderrText()));
    }

    // The stop is checked as well, so a relay that does not end properly fails the case that used
    // it, with its log as the message.
    void cleanup()
    {
        QVERIFY2(m_relay->stop(), qPrintable(m_relay->stderrText()));
        m_relay.reset();
    }

    void registerIssuesAFreshLowerCaseVersion4Uid()
    {
        RelayClient first(*m_relay);
        RelayClient second(*m_relay);
        QVERIFY(first.open() && second.open());
        const auto one = first.registerDevice();
        const auto two = second.registerDevice();
        QVERIFY(one && two);
        QVERIFY(zantrel::isValidUid(one->uid));
        QCOMPARE(one->uid, one->uid.toLower());
        // In the 8-4-4-4-12 form, index 14 is the first character of the third group (8 + 1 + 4 +
        // 1), which holds the UUID version.
        QCOMPARE(one->uid.at(14), u'4');
        QVERIFY(one->authToken.size() >= 43);
        QVERIFY(one->uid != two->uid);
        QVERIFY(one->authToken != two->authToken);
    }

    void authenticateResumesTheRegisteredUid()
    {
        RelayClient registering(*m_relay);
        QVERIFY(registering.open());
        const auto identity = registering.registerDevice();
        QVERIFY(identity);

        RelayClient resuming(*m_relay);
        QVERIFY(resuming.open());
        // The token is passed with blanks before it and a newline after it, and must still lead to
        // the same uid.
        const auto ready = resuming.authenticate(QStringLiteral("  %1\n").arg(identity->authToken));
        QVERIFY(ready);
        // Comparing the whole text also catches any extra field in the answer, which checks of
        // single fields would miss.
        QCOMPARE(ready->dump(), Json({{"type", "relay.ready"}, {"uid", identity->uid.toStdString()}}).dump());
    }

    // Anything but a successful handshake as the first frame is answered and the connection closed.
    void refusedFirstFrameClosesTheConnection_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown token") << R"({"type":"relay.authenticate","auth_token":"AAAA"})"
                                       << "invalid_token" << "Сервер не знает этот токен устройства";
        // A token of blanks counts as an empty field and gives invalid_message, while the
        // well-formed but unknown "AAAA" above gives invalid_token.
        QTest::newRow("blank token") << R"({"type":"relay.authenticate","auth_token":"  "})"
                                     << "invalid_message" << "Поле auth_token отсутствует или пустое";
        QTest::newRow("token not text") << R"({"type":"relay.authenticate","auth_token":7})"
                                        << "invalid_message" << "Поле auth_token отсутствует или пустое";
        // The frame is complete and its uid well formed, so the missing handshake is the one thing
        // left to refuse.
        QTest::newRow("send before handshake")
            << R"({"type":"relay.send","id":"a","to":"00000000-0000-4000-8000-000000000000","payload":{}})"
            << "handshake_required" << "Сначала устройство должно зарегистрироваться или войти с токеном";
        QTest::newRow("no type") << R"({"kind":"relay.register"})"
                                 << "invalid_message" << "Поле type отсутствует или пустое";
        // Cut-off JSON and, in the next row, valid JSON that is not an object get the same code
        // and text.
        QTest::newRow("bad JSON") << R"({"type":)"
                                  << "invalid_message" << "Сообщение должно быть JSON-объектом в кодировке UTF-8";
        QTest::newRow("JSON array") << R"(["relay.register"])"
                                    << "invalid_message" << "Сообщение должно быть JSON-объектом в кодировке UTF-8";
    }

    void refusedFirstFrameClosesTheConnection()
    {
        QFETCH(QString, frame);
        QFETCH(QString, code);
        QFETCH(QString, message);
        RelayClient client(*m_relay);
        QVERIFY(client.open());
        // Sent as raw text because some rows are not valid JSON and so could not be built as a
        // Json value.
        client.sendText(frame);
        const auto answer = client.next();
        QVERIFY(answer);
        QCOMPARE(errorCode(answer), code);
        QCOMPARE(QString::fromStdString(answer->at("error").value("message", "")), message);
        // Holds even for the row whose frame carries the id "a": a refusal before the handshake
        // does not repeat it.
        QVERIFY(!answer->contains("id"));
        // The answer is read first and the close awaited after it, so the device learns the reason
        // before the connection ends.
        QVERIFY(client.waitClosed());
        QCOMPARE(client.closeCode(), 1008);
    }

    void secondHandshakeIsRefusedAndTheSessionGoesOn()
    {
        RelayClient client(*m_relay);
        QVERIFY(client.open());
        const auto identity = client.registerDevice();
        QVERIFY(identity);
        // The token is valid and the device's own, so the refusal comes from the state of the
        // connection alone. Registering again is refused in the same way.
        QCOMPARE(errorCode(client.authenticate(identity->authToken)), QStringLiteral("already_authenticated"));
        client.send(Json{{"type", "relay.register"}});
        QCOMPARE(errorCode(client.next()), QStringLiteral("already_authenticated"));
        // Unlike a refused first frame, an error after the handshake leaves the connection open.
        QVERIFY(client.isOpen());
    }

    void binaryFrameIsReadAsUtf8Text()
    {
        RelayClient client(*m_relay);
        QVERIFY(client.open());
        // The bytes are those of an ordinary register frame, so relay.identity in the answer means
        // that the registration went through.
        client.sendBinary(QByteArrayLiteral(R"({"type":"relay.register"})"));
        const auto answer = client.next();
        QVERIFY(answer);
        QCOMPARE(answer->value("type", ""), "relay.identity");
    }

    void malformedUtf8InBinaryFrameIsRefused()
    {
        RelayClient client(*m_relay);
        QVERIFY(client.open());
        // 0xC3 starts a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it.
        // The rest is a valid register frame, so only the encoding can be refused. It has to be
        // binary, as sendText() takes a QString and not raw bytes.
        client.sendBinary(QByteArrayLiteral("{\"type\":\"relay.register\",\"x\":\"\xC3\x28\"}"));
        QCOMPARE(errorCode(client.next()), QStringLiteral("invalid_message"));
    }

    void databaseKeepsNoTokenAndSurvivesRestart()
    {
        RelayClient registering(*m_relay);
        QVERIFY(registering.open());
        const auto identity = registering.registerDevice();
        QVERIFY(identity);
        // Stopped before the file is read, so that the relay has finished writing to it.
        QVERIFY(m_relay->stop());

        QFile database(m_relay->databaseFile());
        QVERIFY(database.open(QIODevice::ReadOnly));
        const QByteArray contents = database.readAll();
        // Finding the uid as plain text shows that the registration is in this file, which gives
        // the missing token on the next line its meaning.
        QVERIFY(contents.contains(identity->uid.toUtf8()));
        QVERIFY(!contents.contains(identity->authToken.toUtf8()));

        // The same RelayProcess starts again on the same database, so the token can only be known
        // from what was stored.
        QVERIFY2(m_relay->start(), qPrintable(m_relay->stderrText()));
        RelayClient resuming(*m_relay);
        QVERIFY(resuming.open());
        const auto ready = resuming.authenticate(identity->authToken);
        QVERIFY(ready);
        QCOMPARE(ready->value("type", ""), "relay.ready");
        QCOMPARE(QString::fromStdString(ready->value("uid", "")), identity->uid);
        // The log must not show the token either, even after it was used to come back.
        QVERIFY(!m_relay->stderrText().contains(identity->authToken));
    }

    void onlyTheRelayPathUpgradesOrAnswersHealth_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("other path") << "/api/v1/other" << 404;
        QTest::newRow("root") << "/" << 404;
        // The path is right but the request is a plain GET, so the answer is 426, "Upgrade
        // Required", and not 404.
        QTest::newRow("relay path without upgrade") << "/api/v1/ws" << 426;
        // A balancer's health check through the devices' own port.
        QTest::newRow("health") << "/healthz" << 200;
        QTest::newRow("health, query ignored") << "/healthz?probe=1" << 200;
        // Together with the row above: the query is dropped before the path is matched, and the
        // path must then match in full, not just by its start.
        QTest::newRow("below health") << "/healthz/more" << 404;
    }

    void onlyTheRelayPathUpgradesOrAnswersHealth()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QNetworkAccessManager network;
        // url() gives a WebSocket address; only the scheme changes, so the request reaches the
        // same port as the devices.
        QNetworkRequest request(m_relay->url(path).toString().replace(QStringLiteral("wss://"), QStringLiteral("https://")));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The test relay's certificate is added as an authority for this request, so that the TLS
        // check passes and an HTTP status can arrive at all.
        tls.addCaCertificates({m_relay->certificate()});
        request.setSslConfiguration(tls);
        // Declared after the manager and so destroyed before it. The reply is the manager's child
        // and would be deleted twice in the opposite order.
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
        // Qt also reports 404 and 426 as reply errors, so the case waits for the reply to finish
        // and reads the status itself.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        if (status == 200) {
            QCOMPARE(reply->readAll(), "ok\n");
        }
    }

    // Registrations past a limit are refused before the store does any work; the devices
    // registered before are all there and can come back.
    void registrationsPastALimitAreRefused_data()
    {
        // Holds the name of the setting that the row lowers, which becomes a key in the relay's
        // settings.
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("from one address") << "registration_burst_per_address" << "registration_limited"
                                          << "Слишком много регистраций с этого адреса, повторите позже";
        QTest::newRow("on the whole relay") << "registration_burst" << "registration_limited"
                                            << "Сервер сейчас принимает слишком много регистраций, повторите позже";
        QTest::newRow("registry full") << "max_devices" << "device_limit_reached"
                                       << "На сервере зарегистрировано предельное число устройств";
    }

    void registrationsPastALimitAreRefused()
    {
        QFETCH(QString, limit);
        QFETCH(QString, code);
        QFETCH(QString, message);
        constexpr int allowed = 3;
        // At these rates a used-up place returns after 1000 minutes for an address and 1000
        // seconds for the relay, so within the case only the burst counts. Each row sets one limit
        // to 3, and the message tells which one refused the fourth device.
        RelayProcess relay(Json{{"registrations_per_minute_per_address", 0.001},
                                {"registrations_per_second", 0.001},
                                {limit.toStdString(), allowed}});
        QVERIFY2(relay.start(), qPrintable(relay.stderrText()));
        QList<QString> tokens;
        for (int i = 0; i < allowed; ++i) {
            // The client goes away at the end of each round, so what adds up to the limit is
            // registrations and not open connections.
            RelayClient device(relay);
            QVERIFY(device.open());
            const auto identity = device.registerDevice();
            QVERIFY(identity);
            tokens.append(identity->authToken);
        }
        RelayClient refused(relay);
        QVERIFY(refused.open());
        // Sent by hand instead of through registerDevice(), because the case needs the error
        // answer itself.
        refused.send(Json{{"type", "relay.register"}});
        const auto answer = refused.next();
        QCOMPARE(errorCode(answer), code);
        QCOMPARE(QString::fromStdString(answer->at("error").value("message", "")), message);
        QVERIFY(refused.waitClosed());

        // The registration limit is still used up here, so this also shows that coming back with a
        // token does not count as a registration.
        for (const auto &token : tokens) {
            RelayClient device(relay);
            QVERIFY(device.open());
            QCOMPARE(device.authenticate(token).value_or(Json::object()).value("type", ""), "relay.ready");
        }
        QVERIFY(relay.stop());
    }

private:
    // Set by init() and released by cleanup(). The restart case stops and starts this same object
    // to keep its database.
    std::unique_ptr<RelayProcess> m_relay;
};

QTEST_GUILESS_MAIN(RelayHandshakeTest)
#include "relay_handshake_test.moc"

/*
 * Checks how frames that arrive after the handshake turn into one ServerEvent: a message, a
 * delivery or an error. Tests pick the expected alternative out of the variant and compare its
 * fields. A frame that cannot be used must not throw; it becomes a RelayBackendError without an
 * id, coded unexpected_message for an unknown type and invalid_server_message for a broken frame,
 * with the reason in its message.
 */
#include "core/wire/server_event.h"

#include <QTest>

using namespace zantrel::wire;

namespace {
const QString uid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");

RelayBackendError localError(const ServerEvent &event)
{
    const auto *error = std::get_if<RelayBackendError>(&event);
    if (!error) {
        // Throwing makes a wrong kind of event fail the test instead of dereferencing a null
        // pointer.
        throw std::logic_error("not an error event");
    }
    // Returned by value because callers pass a temporary event, which is gone once the call's
    // expression ends.
    return *error;
}
} // namespace

class ServerEventTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsMessages()
    {
        const auto event = readServerEvent(
            QStringLiteral(R"({"type":"relay.message","id":" m1 ","from":"%1","payload":{"qr_code":"  Код 1\n","n":[1,{"b":2}]}})")
                .arg(uid.toUpper()));
        // A reference into event, so the variant has to stay a named variable; std::get throws if
        // it holds another kind.
        const auto &message = std::get<RelayMessage>(event);
        QCOMPARE(message.id, QStringLiteral("m1"));
        QCOMPARE(message.from, uid.toUpper());
        // The payload is passed on untouched, inner spaces and all.
        QCOMPARE(message.payload->dump(), std::string(R"({"qr_code":"  Код 1\n","n":[1,{"b":2}]})"));
    }

    void payloadAbsentOrNullIsNone()
    {
        // The null string fills %2 with nothing, so the first frame has no payload field at all
        // and the second has an explicit null.
        for (const QString &payload : {QString(), QStringLiteral(R"(,"payload":null)")}) {
            const auto event = readServerEvent(
                QStringLiteral(R"({"type":"relay.message","id":"m1","from":"%1"%2})").arg(uid, payload).toUtf8());
            QCOMPARE(std::get<RelayMessage>(event).payload, std::nullopt);
        }
        // A payload need not be an object: a bare string is passed on as it is.
        const auto scalar = readServerEvent(QStringLiteral(R"({"type":"relay.message","id":"m1","from":"%1","payload":"x"})").arg(uid));
        QCOMPARE(std::get<RelayMessage>(scalar).payload->get<std::string>(), std::string("x"));
    }

    void readsDeliveriesAndErrors()
    {
        const auto delivered = readServerEvent(QStringLiteral(R"({"type":"  relay.delivered  ","id":"scan-1"})"));
        QCOMPARE(std::get<RelayDelivery>(delivered).id, QStringLiteral("scan-1"));

        const auto error = localError(readServerEvent(QStringLiteral(R"({"type":"relay.error","error":{"code":"c","message":"m"}})")));
        QCOMPARE(error.id(), std::nullopt);
        QCOMPARE(error.text(), QStringLiteral("c: m"));
    }

    void unusableFramesBecomeLocalErrors_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString unexpected = QStringLiteral("unexpected_message");
        const QString invalid = QStringLiteral("invalid_server_message");
        // The type is trimmed for matching but quoted as sent, hence two spaces after the colon
        // and one at the end.
        QTest::newRow("unknown type keeps its spaces") << QByteArray(R"({"type":" relay.ping "})") << unexpected
                                                       << QStringLiteral("Неизвестный тип сообщения:  relay.ping ");
        QTest::newRow("handshake answer after handshake")
            << QStringLiteral(R"({"type":"relay.ready","uid":"%1"})").arg(uid).toUtf8() << unexpected
            << QStringLiteral("Неизвестный тип сообщения: relay.ready");
        QTest::newRow("from not a uid") << QByteArray(R"({"type":"relay.message","id":"m","from":"bob"})") << invalid
                                        << QStringLiteral("Format error: from не является корректным UUID");
        QTest::newRow("numeric id") << QByteArray(R"({"type":"relay.delivered","id":12})") << invalid
                                    << QStringLiteral("Format error: Поле id отсутствует или пустое");
        // Both fields are bad here; the one read first is reported.
        QTest::newRow("id checked before from")
            << QByteArray(R"({"type":"relay.message","from":"bob"})") << invalid
            << QStringLiteral("Format error: Поле id отсутствует или пустое");
        QTest::newRow("error without object") << QByteArray(R"({"type":"relay.error","error":"x"})") << invalid
                                              << QStringLiteral("Format error: relay.error не содержит объект error");
        // A blank type counts as a missing field, so it gets a different code than an unknown type
        // does.
        QTest::newRow("blank type") << QByteArray(R"({"type":"  "})") << invalid
                                    << QStringLiteral("Format error: Поле type отсутствует или пустое");
        QTest::newRow("not an object") << QByteArray("[1]") << invalid
                                       << QStringLiteral("Format error: Ответ сервера должен быть JSON-объектом");
    }

    void unusableFramesBecomeLocalErrors()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // The text and the binary form of a frame must give the same error.
        for (const Frame &form : {Frame(QString::fromUtf8(frame)), Frame(frame)}) {
            const RelayBackendError error = localError(readServerEvent(form));
            QCOMPARE(error.id(), std::nullopt);
            QCOMPARE(error.code(), code);
            QCOMPARE(error.message(), message);
        }
    }

    void malformedUtf8BecomesLocalError()
    {
        // 0xFF cannot occur in UTF-8. The frame is sent as bytes alone, since a QString could not
        // hold it.
        const RelayBackendError error = localError(readServerEvent(QByteArray("{\"type\":\"relay.delivered\",\"id\":\"\xFF\"}")));
        QCOMPARE(error.code(), QStringLiteral("invalid_server_message"));
        QVERIFY2(error.message().startsWith(QStringLiteral("Format error: Malformed UTF-8")), qPrintable(error.message()));
    }
};

QTEST_GUILESS_MAIN(ServerEventTest)
#include "server_event_test.moc"

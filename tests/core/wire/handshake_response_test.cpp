/*
 * Feeds answers to the opening request through readHandshakeResponse and checks the three ways it
 * can end. A matching answer gives a RelayIdentity, a malformed or unexpected one throws
 * FormatError, and a relay.error from the server throws HandshakeRejected with the server's own
 * error inside. The registration flag decides which answer matches: relay.identity with a token
 * when it is true, relay.ready when it is false.
 */
#include "core/wire/handshake_messages.h"

#include <QTest>

using namespace zantrel;
using namespace zantrel::wire;

// QTest stores column values as Qt meta-types; this makes the optional token usable as one.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
const QString uid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");
}

class HandshakeResponseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accepts_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("identity") << QStringLiteral(R"({"type":"relay.identity","uid":"%1","auth_token":" t0ken "})").arg(uid)
                                  << true << uid << std::optional<QString>(QStringLiteral("t0ken"));
        // The type is trimmed before it is compared, and a token in a ready answer is dropped:
        // authToken stays empty.
        QTest::newRow("ready ignores token") << QStringLiteral(R"({"type":" relay.ready ","uid":"%1","auth_token":"x"})").arg(uid)
                                             << false << uid << std::optional<QString>();
        // Upper case is valid in a UUID and is not folded to lower case.
        QTest::newRow("upper-case uid kept") << QStringLiteral(R"({"type":"relay.ready","uid":"%1"})").arg(uid.toUpper())
                                             << false << uid.toUpper() << std::optional<QString>();
        QTest::newRow("unknown fields ignored") << QStringLiteral(R"({"extra":[1],"type":"relay.ready","uid":"%1"})").arg(uid)
                                                << false << uid << std::optional<QString>();
    }

    void accepts()
    {
        QFETCH(QString, frame);
        QFETCH(bool, registration);
        // Hides the file's uid constant, so the check below uses the row's value, which is upper
        // case in one row.
        QFETCH(QString, uid);
        QFETCH(std::optional<QString>, token);
        const RelayIdentity identity = readHandshakeResponse(frame, registration);
        QCOMPARE(identity.uid, uid);
        QCOMPARE(identity.authToken, token);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("registration");
        // text() puts "Format error: " ahead of what message() returns, so these rows spell out
        // the prefix.
        QTest::addColumn<QString>("text");
        QTest::newRow("identity without token")
            << QStringLiteral(R"({"type":"relay.identity","uid":"%1"})").arg(uid) << true
            << QStringLiteral("Format error: Поле auth_token отсутствует или пустое");
        // Having all its fields does not help an answer of the other kind: the type is checked
        // against the flag.
        QTest::newRow("identity after authentication")
            << QStringLiteral(R"({"type":"relay.identity","uid":"%1","auth_token":"t"})").arg(uid) << false
            << QStringLiteral("Format error: Ожидалось сообщение relay.ready, получено relay.identity");
        // The message quotes the trimmed type, without the spaces the frame has around it.
        QTest::newRow("ready after registration")
            << QStringLiteral(R"({"type":" relay.ready ","uid":"%1"})").arg(uid) << true
            << QStringLiteral("Format error: Ожидалось сообщение relay.identity, получено relay.ready");
        QTest::newRow("type checked case-sensitively")
            << QStringLiteral(R"({"type":"Relay.Ready","uid":"%1"})").arg(uid) << false
            << QStringLiteral("Format error: Ожидалось сообщение relay.ready, получено Relay.Ready");
        QTest::newRow("missing type") << QStringLiteral(R"({"uid":"%1"})").arg(uid) << false
                                      << QStringLiteral("Format error: Поле type отсутствует или пустое");
        // QUuid would read the braced form, so the check must be stricter than a plain QUuid
        // conversion.
        QTest::newRow("bad uid") << QStringLiteral(R"({"type":"relay.ready","uid":"{%1}"})").arg(uid) << false
                                 << QStringLiteral("Format error: uid не является корректным UUID");
        // A relay.error whose error object cannot be read counts as a malformed frame, not as a
        // rejection by the server.
        QTest::newRow("malformed error object") << QStringLiteral(R"({"type":"relay.error","error":"no"})") << true
                                                << QStringLiteral("Format error: relay.error не содержит объект error");
        QTest::newRow("not an object") << QStringLiteral("[]") << true
                                       << QStringLiteral("Format error: Ответ сервера должен быть JSON-объектом");
    }

    void rejects()
    {
        QFETCH(QString, frame);
        QFETCH(bool, registration);
        QFETCH(QString, text);
        try {
            (void)readHandshakeResponse(frame, registration);
            QFAIL("accepted");
        } catch (const FormatError &e) {
            QCOMPARE(e.text(), text);
        }
    }

    void rejectionCarriesTheServerError()
    {
        const QString frame = QStringLiteral(
            R"({"type":"relay.error","id":"h","error":{"code":"invalid_token","message":"Токен не найден"}})");
        // The same error must come out under either flag, so relay.error has to be recognised
        // before the type is compared with the expected one.
        for (const bool registration : {true, false}) {
            try {
                (void)readHandshakeResponse(frame, registration);
                QFAIL("accepted");
            } catch (const HandshakeRejected &rejected) {
                QCOMPARE(rejected.text(), QStringLiteral("invalid_token: Токен не найден"));
                QCOMPARE(rejected.error().code(), QStringLiteral("invalid_token"));
                QCOMPARE(rejected.error().id(), std::optional<QString>(QStringLiteral("h")));
            }
        }
    }
};

QTEST_GUILESS_MAIN(HandshakeResponseTest)
#include "handshake_response_test.moc"

/*
 * Runs a device connection against a local TLS server whose self-signed certificate is made at
 * start-up with the openssl program. initTestCase builds the server configuration once, and both
 * tests pass it to a harness of their own. The first test hands the certificate to the connector
 * and waits for a connection; the second leaves the harness connector as it is and expects a
 * refusal before any message is sent.
 */
#include "support/connection_harness.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QTest>

using namespace zantrel;
using namespace zantrel::test;

// The relay's certificate is trusted only through the extra CA built into the application,
// exactly as a self-hosted relay is.
class ConnectionTlsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_directory;
    QByteArray m_certificatePem;
    QSslConfiguration m_serverTls;

private Q_SLOTS:
    void initTestCase()
    {
        const QString key = m_directory.filePath(QStringLiteral("key.pem"));
        const QString certificate = m_directory.filePath(QStringLiteral("certificate.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                       "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out", certificate});
        // This is also false when openssl cannot be started, so the program must be on the path. A
        // failed check in initTestCase keeps the tests from running at all.
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);

        QFile certificateFile(certificate);
        QFile keyFile(key);
        QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        // Being self-signed, the certificate is its own issuer, so the same PEM text serves as the
        // server's certificate and as the CA given to the connector.
        m_certificatePem = certificateFile.readAll();
        m_serverTls = QSslConfiguration::defaultConfiguration();
        m_serverTls.setLocalCertificate(QSslCertificate(m_certificatePem, QSsl::Pem));
        m_serverTls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        m_serverTls.setPeerVerifyMode(QSslSocket::VerifyNone); // the server asks no client certificate
    }

    void connectsWhenTheRelayCaIsTrusted()
    {
        ConnectionHarness device(shortTimeouts(), m_serverTls);
        QCOMPARE(device.peer.url().scheme(), QStringLiteral("wss"));
        // The override has to come before start(): a provider that is already built can no longer
        // be overridden.
        device.container.overrideWithValue(
            webSocketConnectorProvider,
            platform::WebSocketConnector([url = device.peer.url(), pem = m_certificatePem](const QUrl &) {
                // The requested address is ignored and the harness peer is dialled instead, with
                // the generated certificate as the extra CA.
                return platform::makeWebSocketConnector(pem)(url);
            }));
        answerHandshakes(device.peer);
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE_WITH_TIMEOUT(connection.state().phase, ConnectionPhase::connected, 10000);
    }

    void refusesAnUntrustedCertificate()
    {
        ConnectionHarness device(shortTimeouts(), m_serverTls);
        answerHandshakes(device.peer);
        ConnectionNotifier &connection = device.start();
        QTRY_COMPARE_WITH_TIMEOUT(connection.state().phase, ConnectionPhase::waitingForAutomaticRetry, 10000);
        // The error is dereferenced unchecked, which relies on the phase check above having
        // returned early if the retry phase was not reached.
        const QString message = connection.state().error->message();
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось подключиться к серверу: ")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("certificate"), Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(device.peer.received().size(), 0); // no handshake ever left the device
    }
};

QTEST_GUILESS_MAIN(ConnectionTlsTest)
#include "connection_tls_test.moc"

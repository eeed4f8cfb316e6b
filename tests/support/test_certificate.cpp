/*
 * Has the openssl command-line tool write a key and certificate into the caller's folder, then
 * loads the certificate back through Qt.
 */
#include "test_certificate.h"

#include <QProcess>

namespace zantrel::test {

QSslCertificate makeTestCertificate(const QTemporaryDir &dir)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem"))});
    // waitForFinished() also returns false when openssl could not be started, so a missing tool
    // ends here as well as a timeout or an error exit.
    if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) {
        qWarning("openssl failed: %s", openssl.readAllStandardError().constData());
        return QSslCertificate();
    }
    // The list is empty if the file holds no readable certificate, and first() must not be called
    // on an empty list.
    const auto certificates = QSslCertificate::fromPath(dir.filePath(QStringLiteral("cert.pem")));
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

} // namespace zantrel::test

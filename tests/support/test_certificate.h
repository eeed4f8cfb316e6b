#pragma once

#include <QSslCertificate>
#include <QTemporaryDir>

namespace zantrel::test {

// A self-signed certificate for 127.0.0.1, made with the openssl tool, as cert.pem with its
// key.pem in the folder. Null when it cannot be made.
[[nodiscard]] QSslCertificate makeTestCertificate(const QTemporaryDir &dir);

} // namespace zantrel::test

/*
 * Fetches a URL while the event loop runs, giving up after a timeout; metricsSample() uses it to
 * pick one number out of a metrics page.
 */
#include "support/http_get.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace zantrel::test {

HttpAnswer httpGet(const QUrl &url, int timeoutMs)
{
    QNetworkAccessManager network;
    // Declared after the manager, so the reply is destroyed first.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, timeoutMs)) {
        return {};
    }
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->header(QNetworkRequest::ContentTypeHeader).toString(),
            QString::fromUtf8(reply->readAll())};
}

qint64 metricsSample(quint16 port, const QString &sample)
{
    const HttpAnswer answer = httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)));
    // Escaping keeps braces and dots in a sample name literal. Only unsigned whole numbers match:
    // "x 12" gives 12, "x 1.5" gives -1.
    const QRegularExpression line(QStringLiteral("^%1 (\\d+)$").arg(QRegularExpression::escape(sample)), QRegularExpression::MultilineOption);
    const auto match = line.match(answer.body);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace zantrel::test

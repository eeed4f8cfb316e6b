#pragma once

#include <QString>
#include <QUrl>

namespace zantrel::test {

struct HttpAnswer
{
    int status = 0; // 0 when nothing answered in time
    QString contentType;
    QString body;
};

// One plain HTTP GET.
[[nodiscard]] HttpAnswer httpGet(const QUrl &url, int timeoutMs = 10'000);
// One sample of the Prometheus text a relay's metrics endpoint on `port` serves now; -1 when
// it is missing.
[[nodiscard]] qint64 metricsSample(quint16 port, const QString &sample);

} // namespace zantrel::test

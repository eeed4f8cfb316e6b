#pragma once

#include <QTcpServer>

namespace zantrel::test {

// A loopback port nothing listens on now, for a server the test starts a moment later.
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        qFatal("no free loopback port");
    }
    return probe.serverPort();
}

} // namespace zantrel::test

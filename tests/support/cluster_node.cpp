/*
 * Prepares a relay process as a cluster node: the database password goes into a file, and the
 * cluster setting carries that file's path.
 */
#include "support/cluster_node.h"

#include "support/postgres_server.h"

#include <QFile>

namespace zantrel::test {

std::unique_ptr<RelayProcess> clusterNode(const std::string &name, const std::string &database, const std::vector<std::string> &natsUrls,
                                          wire::Json limits)
{
    auto relay = std::make_unique<RelayProcess>(std::move(limits));
    const QString passwordFile = relay->filePath(QStringLiteral("registry-password"));
    QFile file(passwordFile);
    // Buffered bytes reach the disk at the latest when `file` is destroyed on return, before the
    // caller holds the relay.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(PostgresServer::password() + '\n')) < 0) {
        qFatal("cannot write %s", qPrintable(passwordFile));
    }
    wire::Json cluster{{"node", name}, {"registry", wire::Json{{"postgresql", database}, {"password_file", passwordFile.toStdString()}}}};
    // With no servers the key is left out altogether.
    if (!natsUrls.empty()) {
        cluster["nats_urls"] = natsUrls;
    }
    relay->setSetting("cluster", std::move(cluster));
    return relay;
}

} // namespace zantrel::test

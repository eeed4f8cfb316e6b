#include "cluster/cluster_check.h"

#include "cluster/pg_connection.h"
#include "cluster/postgres_settings.h"
#include "store/device_store.h"

#include <fstream>

namespace zantrel::relayserver {

namespace {

void checkReadable(const std::optional<std::filesystem::path> &file, const std::string &what, std::vector<std::string> &problems)
{
    if (file && !std::ifstream(*file, std::ios::binary)) {
        problems.push_back("cannot read the " + what + " " + file->string());
    }
}

} // namespace

void checkCluster(const ClusterConfig &cluster, bool connect, std::vector<std::string> &problems, std::vector<std::string> &reached)
{
    checkReadable(cluster.natsCredentialsFile, "NATS credentials file", problems);
    checkReadable(cluster.natsTlsCaFile, "NATS CA file", problems);
    if (cluster.postgresRegistry) {
        try {
            const PgSettings settings = readPgSettings(*cluster.postgresRegistry);
            if (connect) {
                PgConnection registry(settings);
                registry.run("SELECT 1");
                reached.push_back("connected to the PostgreSQL registry: " + registry.describe());
            }
        } catch (const ConfigError &e) {
            problems.emplace_back(e.what());
        } catch (const StoreError &e) {
            problems.emplace_back(e.what());
        }
    }
    // With `connect`, the NATS servers are to be reached here as well.
}

} // namespace zantrel::relayserver

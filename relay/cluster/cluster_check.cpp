/*
 * Tries out the cluster settings and gathers the findings instead of stopping at the first
 * problem. Credential files and registry settings are checked in either mode, while PostgreSQL and
 * NATS are contacted only when connecting is asked for.
 */
#include "cluster/cluster_check.h"

#include "cluster/nats_connection.h"
#include "cluster/pg_connection.h"
#include "cluster/postgres_settings.h"
#include "operator/config_check.h"
#include "store/device_store.h"

namespace zantrel::relayserver {

void checkCluster(const ClusterConfig &cluster, bool connect, std::vector<std::string> &problems, std::vector<std::string> &reached)
{
    if (cluster.natsCredentialsFile) {
        checkReadable(*cluster.natsCredentialsFile, "NATS credentials file", problems);
    }
    if (cluster.natsTlsCaFile) {
        checkReadable(*cluster.natsTlsCaFile, "NATS CA file", problems);
    }
    if (cluster.postgresRegistry) {
        // Caught here so that a registry failure still lets the NATS check below run.
        try {
            // Read even without connecting, so that bad settings are reported offline too.
            const PgSettings settings = readPgSettings(*cluster.postgresRegistry);
            if (connect) {
                PgConnection registry(settings);
                registry.run("SELECT 1");
                // Added only after the query has succeeded; a throw before this leaves just a
                // problem.
                reached.push_back("connected to the PostgreSQL registry: " + registry.describe());
            }
        } catch (const ConfigError &e) {
            problems.emplace_back(e.what());
        } catch (const StoreError &e) {
            problems.emplace_back(e.what());
        }
    }
    if (connect && !cluster.natsUrls.empty()) {
        try {
            reached.push_back("connected to NATS: " + NatsConnection::reach(cluster, 3000));
        } catch (const NatsError &e) {
            problems.emplace_back(e.what());
        }
    }
}

} // namespace zantrel::relayserver

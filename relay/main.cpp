/*
 * Runs the relay's command line: help, a configuration check or the server itself. main turns the
 * arguments into Options and hands them to check, which prints what it finds and picks the exit
 * code, or to run, which opens the store, builds the context, shards and server, adds the cluster
 * link and the metrics endpoint if configured, and then hands over to shards.run(). An exception
 * from run ends as one log line and exit code 1, while an unusable command line exits with 2.
 */
#include "cluster/cluster_check.h"
#include "cluster/nats_nodes.h"
#include "cluster/postgres_device_store.h"
#include "cluster/postgres_settings.h"
#include "operator/config_check.h"
#include "store/sqlite_device_store.h"
#include "operator/metrics_endpoint.h"
#include "operator/relay_config.h"
#include "relay_context.h"
#include "operator/relay_log.h"
#include "relay_server.h"
#include "routing/shards.h"
#include "transport/tls_context.h"


#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view usage =
    "Usage: zantrel-relay --config FILE [--private-key KEY]\n"
    "       zantrel-relay --check-config FILE [--private-key KEY] [--connect]\n"
    "\n"
    "Relays messages between Zantrel devices over TLS WebSocket (path /api/v1/ws).\n"
    "--check-config reports every problem of FILE (settings, certificate, key, database\n"
    "folder, cluster files) and exits with 1 if there is any; with --connect it also connects\n"
    "to the cluster's NATS servers and PostgreSQL registry and says which failed. --private-key reads\n"
    "the key from KEY instead of the file FILE names (the systemd unit passes the key it loads\n"
    "as a credential).\n"
    "FILE is a JSON object; certificate_chain_file and private_key_file are required:\n"
    "  {\n"
    "    \"listen_address\": \"127.0.0.1\",\n"
    "    \"port\": 8443,\n"
    "    \"certificate_chain_file\": \"/etc/zantrel-relay/relay-chain.pem\",\n"
    "    \"private_key_file\": \"/etc/zantrel-relay/relay-key.pem\",\n"
    "    \"database_file\": \"zantrel-relay.sqlite3\",\n"
    "    \"threads\": 0,\n"
    "    \"device_idle_expiry_days\": 0,\n"
    "    \"limits\": {\n"
    "      \"max_message_bytes\": 65536,\n"
    "      \"handshake_timeout_ms\": 10000,\n"
    "      \"ping_interval_ms\": 30000,\n"
    "      \"messages_per_second\": 50,\n"
    "      \"message_burst\": 100,\n"
    "      \"max_connections\": 20000,\n"
    "      \"max_queued_bytes\": 1048576,\n"
    "      \"max_unauthenticated_connections\": 10000,\n"
    "      \"max_unauthenticated_per_address\": 16,\n"
    "      \"registrations_per_minute_per_address\": 1,\n"
    "      \"registration_burst_per_address\": 20,\n"
    "      \"registrations_per_second\": 10,\n"
    "      \"registration_burst\": 200,\n"
    "      \"max_devices\": 1000000\n"
    "    },\n"
    "    \"metrics\": {\"listen_address\": \"127.0.0.1\", \"port\": 9464},\n"
    "    \"cluster\": {\n"
    "      \"node\": \"relay-1\",\n"
    "      \"nats_urls\": [\"tls://nats-1.example.net:4222\"],\n"
    "      \"nats_credentials_file\": \"/etc/zantrel-relay/nats.creds\",\n"
    "      \"nats_tls_ca_file\": \"/etc/zantrel-relay/nats-ca.pem\",\n"
    "      \"registry\": {\"postgresql\": \"host=db.example.net dbname=zantrel user=relay\",\n"
    "                   \"password_file\": \"registry-password\"}\n"
    "    }\n"
    "  }\n"
    "Relative paths are taken from the working directory; port 0 picks a free port;\n"
    "threads 0 runs one thread per processor core; device_idle_expiry_days 0 keeps devices\n"
    "for ever; max_unauthenticated_connections defaults to half of max_connections. When\n"
    "that share of connections still in their handshake is full, or their address holds\n"
    "max_unauthenticated_per_address of them (at most a quarter of the share; IPv6 counted\n"
    "by /64, and a /48 holds four times as many), a new connection takes the place of the\n"
    "oldest one there, which is closed.\n"
    "Without \"metrics\" there is no /healthz and /metrics endpoint; with it, they listen\n"
    "on that loopback address only.\n"
    "Without \"cluster\" the relay runs alone with its devices in database_file. With it,\n"
    "\"registry\" is \"sqlite\" (database_file, the default) or PostgreSQL shared by every\n"
    "node: a libpq connection string or URI without the password, which is the first line\n"
    "of password_file (a relative path is taken from $CREDENTIALS_DIRECTORY when set).\n"
    "With \"nats_urls\", a message for a device another node holds goes to it through NATS,\n"
    "and a device connecting to one node is dropped from any other; the nodes must then share\n"
    "one PostgreSQL registry. A node that cannot reach NATS refuses such messages at once\n"
    "(nodes_unreachable), and one that took a message and stopped answering leaves its\n"
    "sender with delivery_unknown after 5 seconds.\n";

// What the command line asked for. A null configFile or an empty privateKey means not given so
// far, which is how readOptions notices a repeated option. configFile points into argv and owns
// nothing.
struct Options
{
    bool check = false;
    bool connect = false;
    const char *configFile = nullptr;
    std::optional<std::filesystem::path> privateKey;
};

// Takes the options in any order and returns nullopt for an unknown name, a missing value, a
// repeated option, --config together with --check-config, or --connect without --check-config. For
// example, --connect --check-config a.json gives connect = true, check = true and configFile =
// a.json.
std::optional<Options> readOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // The one option without a value, so it must be handled before the test for a value below.
        // A second --connect falls through and is refused, either for want of a value or in the
        // last else.
        if (name == "--connect" && !options.connect) {
            options.connect = true;
            continue;
        }
        if (i + 1 == argc) {
            return std::nullopt;
        }
        // Moves i past the value, so a value that looks like an option is still taken as a value.
        const char *value = argv[++i];
        // Both names fill configFile, so the null test refuses a repeat of either as well as a mix
        // of the two.
        if ((name == "--config" || name == "--check-config") && options.configFile == nullptr) {
            options.check = name == "--check-config";
            options.configFile = value;
        } else if (name == "--private-key" && !options.privateKey) {
            options.privateKey = value;
        } else {
            return std::nullopt;
        }
    }
    // Tested only after the loop, because --connect may stand before --check-config.
    if (options.configFile == nullptr || (options.connect && !options.check)) {
        return std::nullopt;
    }
    return options;
}

// Gathers problems from the file check and, when the settings load and hold a cluster section,
// from the cluster check too. Problems go to stderr and what was reached goes to stdout, each line
// led by the file's name; the exit code is 0 only when there is no problem.
int check(const Options &options)
{
    using namespace zantrel::relayserver;
    auto problems = checkRelayConfig(options.configFile, options.privateKey);
    std::vector<std::string> reached;
    try {
        // checkRelayConfig hands back only texts, so the file is loaded a second time to get at
        // its cluster section.
        if (const auto cluster = loadRelayConfig(options.configFile).cluster) {
            checkCluster(*cluster, options.connect, problems, reached);
        }
    } catch (const ConfigError &) {
        // Reported above.
    }
    for (const auto &problem : problems) {
        std::fprintf(stderr, "%s: %s\n", options.configFile, problem.c_str());
    }
    for (const auto &line : reached) {
        std::printf("%s: %s\n", options.configFile, line.c_str());
    }
    if (problems.empty()) {
        std::printf("%s: the relay can start with this configuration\n", options.configFile);
    }
    return problems.empty() ? 0 : 1;
}

// Well within the application's wait for an answer, so its user hears why.
constexpr std::chrono::seconds answerFromNodesWithin{5};

// Chooses where the devices are kept. Only a cluster section with a PostgreSQL registry leads
// there; no cluster section, or one whose registry is left out or is "sqlite", leads to
// database_file.
std::unique_ptr<zantrel::relayserver::DeviceStore> openRegistry(const zantrel::relayserver::RelayConfig &config)
{
    using namespace zantrel::relayserver;
    if (config.cluster && config.cluster->postgresRegistry) {
        auto store = std::make_unique<PostgresDeviceStore>(readPgSettings(*config.cluster->postgresRegistry), config.deviceIdleExpiryDays);
        logLine("node " + config.cluster->node + ", its devices in the PostgreSQL registry");
        return store;
    }
    return std::make_unique<SqliteDeviceStore>(config.databaseFile, config.deviceIdleExpiryDays);
}

// Returns 0 once shards.run() has returned and the store is closed; whatever throws on the way,
// such as a ConfigError, reaches main's catch. Locals are destroyed in reverse order, so whatever
// another one refers to has to be declared before it.
int run(const Options &options)
{
    using namespace zantrel::relayserver;
    const RelayConfig config = loadRelayConfig(options.configFile);
    // The key from the command line wins over the file's, yet private_key_file must still be set,
    // since parseRelayConfig requires it either way.
    auto tls = makeTlsContext(config.certificateChainFile, options.privateKey.value_or(config.privateKeyFile));
    const auto store = openRegistry(config);
    RelayContext relay{config, *store};
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. With
    // threads 0, eight cores give 8 threads and an unknown count gives 1.
    const unsigned threads = config.threads != 0 ? config.threads : std::max(1U, std::thread::hardware_concurrency());
    // OpenSSL writes to the sockets itself: a peer gone mid-write must be an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared after everything the connections use, so they are destroyed first.
    Shards shards(threads);
    RelayServer server(shards, tls, relay);
    // Stays empty without NATS URLs even if there is a cluster section, for instance one that only
    // moves the registry to PostgreSQL.
    std::optional<NatsNodes> otherNodes;
    if (config.cluster && !config.cluster->natsUrls.empty()) {
        otherNodes.emplace(*config.cluster, relay.router, relay.directory, *store, relay.metrics, config.limits.maxMessageBytes,
                           answerFromNodesWithin);
        otherNodes->start();
    }
    std::optional<MetricsEndpoint> metrics;
    if (config.metrics) {
        // The lambda holds relay by reference, so relay must outlive the endpoint, and being
        // declared earlier it does. The two gauges are read at each call of the lambda, not here.
        metrics.emplace(shards.context(0), *config.metrics,
                        [&relay] { return relay.metrics.exposition(relay.openConnections.load(), relay.directory.size()); });
        // Asks the bound socket instead of the configuration: with port 0 the real port is known
        // only after binding.
        const auto metricsAt = metrics->endpoint();
        logLine("metrics on " + metricsAt.address().to_string() + ':' + std::to_string(metricsAt.port()));
        metrics->start();
    }
    const auto endpoint = server.endpoint();
    logLine("listening on " + endpoint.address().to_string() + ':' + std::to_string(endpoint.port()) + " with "
            + std::to_string(threads) + " threads");
    server.start();
    shards.run();
    // Comes after shards.run() has returned but before the server and the other locals are
    // destroyed, so their destructors run with the store already closed.
    store->close();
    logLine("stopped");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Help counts only as the sole argument. Next to others, readOptions refuses it and the usage
    // goes to stderr with exit code 2.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    const auto options = readOptions(argc, argv);
    if (!options) {
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }
    // Stays outside the try below, whose message speaks of a failed start and would not fit a
    // check.
    if (options->check) {
        return check(*options);
    }
    try {
        return run(*options);
    } catch (const std::exception &e) {
        using namespace zantrel::relayserver;
        logLine(LogLevel::error, std::string("cannot start: ") + e.what());
        return 1;
    }
}

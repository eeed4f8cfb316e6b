#include "operator/config_check.h"
#include "store/device_store.h"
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
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view usage =
    "Usage: zantrel-relay --config FILE [--private-key KEY]\n"
    "       zantrel-relay --check-config FILE [--private-key KEY]\n"
    "\n"
    "Relays messages between Zantrel devices over TLS WebSocket (path /api/v1/ws).\n"
    "--check-config reports every problem of FILE (settings, certificate, key, database\n"
    "folder) and exits with 1 if there is any. --private-key reads the key from KEY instead of\n"
    "the file FILE names (the systemd unit passes the key it loads as a credential).\n"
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
    "    \"metrics\": {\"listen_address\": \"127.0.0.1\", \"port\": 9464}\n"
    "  }\n"
    "Relative paths are taken from the working directory; port 0 picks a free port;\n"
    "threads 0 runs one thread per processor core; device_idle_expiry_days 0 keeps devices\n"
    "for ever; max_unauthenticated_connections defaults to half of max_connections. When\n"
    "that share of connections still in their handshake is full, or their address holds\n"
    "max_unauthenticated_per_address of them (at most a quarter of the share; IPv6 counted\n"
    "by /64, and a /48 holds four times as many), a new connection takes the place of the\n"
    "oldest one there, which is closed.\n"
    "Without \"metrics\" there is no /healthz and /metrics endpoint; with it, they listen\n"
    "on that loopback address only.\n";

struct Options
{
    bool check = false;
    const char *configFile = nullptr;
    std::optional<std::filesystem::path> privateKey;
};

std::optional<Options> readOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if ((name == "--config" || name == "--check-config") && options.configFile == nullptr) {
            options.check = name == "--check-config";
            options.configFile = argv[i + 1];
        } else if (name == "--private-key" && !options.privateKey) {
            options.privateKey = argv[i + 1];
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.configFile == nullptr) {
        return std::nullopt;
    }
    return options;
}

int check(const Options &options)
{
    const auto problems = zantrel::relayserver::checkRelayConfig(options.configFile, options.privateKey);
    for (const auto &problem : problems) {
        std::fprintf(stderr, "%s: %s\n", options.configFile, problem.c_str());
    }
    if (problems.empty()) {
        std::printf("%s: the relay can start with this configuration\n", options.configFile);
    }
    return problems.empty() ? 0 : 1;
}

int run(const Options &options)
{
    using namespace zantrel::relayserver;
    const RelayConfig config = loadRelayConfig(options.configFile);
    auto tls = makeTlsContext(config.certificateChainFile, options.privateKey.value_or(config.privateKeyFile));
    DeviceStore store(config.databaseFile, config.deviceIdleExpiryDays);
    RelayContext relay{config, store};
    const unsigned threads = config.threads != 0 ? config.threads : std::max(1U, std::thread::hardware_concurrency());
    // OpenSSL writes to the sockets itself: a peer gone mid-write must be an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared after everything the connections use, so they are destroyed first.
    Shards shards(threads);
    RelayServer server(shards, tls, relay);
    std::optional<MetricsEndpoint> metrics;
    if (config.metrics) {
        metrics.emplace(shards.context(0), *config.metrics,
                        [&relay] { return relay.metrics.exposition(relay.openConnections.load(), relay.directory.size()); });
        const auto metricsAt = metrics->endpoint();
        logLine("metrics on " + metricsAt.address().to_string() + ':' + std::to_string(metricsAt.port()));
        metrics->start();
    }
    const auto endpoint = server.endpoint();
    logLine("listening on " + endpoint.address().to_string() + ':' + std::to_string(endpoint.port()) + " with "
            + std::to_string(threads) + " threads");
    server.start();
    shards.run();
    store.close();
    logLine("stopped");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    const auto options = readOptions(argc, argv);
    if (!options) {
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }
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

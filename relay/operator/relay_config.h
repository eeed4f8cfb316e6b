#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel::relayserver {

// What an operator must fix before the relay can start; the text names the setting.
class ConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct RelayLimits
{
    std::size_t maxMessageBytes = 64 * 1024;
    std::chrono::milliseconds handshakeTimeout{10'000};
    // A silent connection is pinged after this long and closed after twice this long.
    std::chrono::milliseconds pingInterval{30'000};
    double messagesPerSecond = 50;
    double messageBurst = 100;
    std::size_t maxConnections = 20'000;
    // Connections that have not finished the relay handshake: their share of maxConnections
    // (0: half of it), so devices that authenticate always find room, and how many one
    // address may hold (IPv6 counted by /64; never more than a quarter of the share).
    std::size_t maxUnauthenticatedConnections = 0;
    std::size_t maxUnauthenticatedPerAddress = 16;
    // relay.register: a bucket per address and one for the whole relay, and the most
    // devices the registry holds.
    double registrationsPerMinutePerAddress = 1;
    double registrationBurstPerAddress = 20;
    double registrationsPerSecond = 10;
    double registrationBurst = 200;
    std::size_t maxDevices = 1'000'000;
    // Frames waiting for a connection that does not read; past this the peer is dropped.
    std::size_t maxQueuedBytes = 1024 * 1024;
};

// Where /healthz and /metrics are served: loopback only, as they are not for the network.
struct MetricsListen
{
    std::string address = "127.0.0.1";
    std::uint16_t port = 9464;
};

// The device registry in PostgreSQL, shared by the nodes of a cluster.
struct PostgresRegistry
{
    // A libpq connection string or URI, without a password.
    std::string connection;
    // Holds the password on its first line. A relative path is taken from
    // $CREDENTIALS_DIRECTORY when that is set (systemd's LoadCredential=).
    std::filesystem::path passwordFile;
};

// One node of several relays that share their devices.
struct ClusterConfig
{
    // Letters, digits, '-' and '_', at most 63.
    std::string node;
    // nats:// or tls:// URLs of the servers the nodes talk through.
    std::vector<std::string> natsUrls;
    std::optional<std::filesystem::path> natsCredentialsFile;
    std::optional<std::filesystem::path> natsTlsCaFile;
    // None: the SQLite file in RelayConfig::databaseFile.
    std::optional<PostgresRegistry> postgresRegistry;
};

struct RelayConfig
{
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 8443;
    std::filesystem::path certificateChainFile;
    std::filesystem::path privateKeyFile;
    std::filesystem::path databaseFile = "zantrel-relay.sqlite3";
    // 0: one per processor core.
    unsigned threads = 0;
    // Devices not seen for this many days are forgotten; 0 keeps them for ever.
    unsigned deviceIdleExpiryDays = 0;
    RelayLimits limits;
    // None: no metrics endpoint.
    std::optional<MetricsListen> metrics;
    // None: a single relay, its devices in databaseFile.
    std::optional<ClusterConfig> cluster;
};

// The configuration from JSON text: every key optional except the certificate chain and the
// private key; unknown keys and values out of range are refused.
[[nodiscard]] RelayConfig parseRelayConfig(std::string_view jsonText);

[[nodiscard]] RelayConfig loadRelayConfig(const std::filesystem::path &file);

} // namespace zantrel::relayserver

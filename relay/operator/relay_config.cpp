/*
 * Turns the JSON configuration into a RelayConfig, or throws a ConfigError that says what is
 * wrong. loadRelayConfig reads the file and parseRelayConfig does the work: it checks the shape
 * and the key names, then fetches each field through small typed readers that fall back on the
 * defaults of the config structs. The sections go to readLimits, readMetrics and readCluster,
 * which also enforce the rules between settings. The first problem ends the parse, so no
 * half-filled config is ever returned.
 */
#include "operator/relay_config.h"

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <type_traits>

namespace zantrel::relayserver {

namespace {

using nlohmann::json;

// Makes a misspelt setting an error instead of silently leaving its default in force. where is the
// prefix for the message: a key max_conections inside limits is reported as
// "limits.max_conections". A new setting must be added to the caller's list as well as read, or it
// is refused here.
void refuseUnknownKeys(const json &object, std::string_view where, std::initializer_list<std::string_view> known)
{
    for (const auto &[key, value] : object.items()) {
        bool found = false;
        for (const auto name : known) {
            found = found || key == name;
        }
        if (!found) {
            throw ConfigError(std::string("unknown setting \"") + std::string(where) + key + "\"");
        }
    }
}

// Only an absent key gives the fallback. A key that is present with null, a number or an empty
// string is an error, not a request for the default.
std::string readString(const json &object, const std::string &key, std::string fallback)
{
    const auto field = object.find(key);
    if (field == object.end()) {
        return fallback;
    }
    if (!field->is_string() || field->get_ref<const std::string &>().empty()) {
        throw ConfigError("\"" + key + "\" must be a non-empty string");
    }
    return field->get<std::string>();
}

// Tests for the key first, so the empty fallback passed to readString is never returned. It also
// serves for required strings that are not paths, such as the cluster's node.
std::string requiredPath(const json &object, const std::string &key)
{
    if (!object.contains(key)) {
        throw ConfigError("\"" + key + "\" is required");
    }
    return readString(object, key, {});
}

// Reads a number from min to max, both included; an absent key returns the fallback without a
// range test. For an integral Number a JSON value with a fraction or exponent, such as 8443.0, is
// refused because the parser stores it as floating point; for double, 50 and 0.5 both pass.
template<typename Number>
Number readNumber(const json &object, const std::string &key, Number fallback, Number min, Number max)
{
    const auto field = object.find(key);
    if (field == object.end()) {
        return fallback;
    }
    const bool integral = field->is_number_integer() || field->is_number_unsigned();
    if (!field->is_number() || (std::is_integral_v<Number> && !integral)) {
        throw ConfigError("\"" + key + "\" must be a number");
    }
    // The range is tested on the double, before the conversion to Number. Port 70000 is refused
    // here, while converting it to 16 bits first would wrap it to 4464 and let it pass. The bounds
    // used in this file go up to 2^40, which a double holds exactly.
    const double value = field->get<double>();
    if (value < static_cast<double>(min) || value > static_cast<double>(max)) {
        std::ostringstream text;
        text << '"' << key << "\" must be between " << min << " and " << max;
        throw ConfigError(text.str());
    }
    return field->get<Number>();
}

std::chrono::milliseconds readMilliseconds(const json &object, const std::string &key, std::chrono::milliseconds fallback)
{
    // From 50 milliseconds to one hour.
    return std::chrono::milliseconds(readNumber<std::int64_t>(object, key, fallback.count(), 50, 3'600'000));
}

// Also runs on an empty object when the section is absent, so that defaults derived from other
// limits are worked out here in either case. The order of the reads matters: some bounds and
// fallbacks use limits read before them.
RelayLimits readLimits(const json &object)
{
    if (!object.is_object()) {
        throw ConfigError("\"limits\" must be an object");
    }
    refuseUnknownKeys(object, "limits.",
                      {"max_message_bytes", "handshake_timeout_ms", "ping_interval_ms", "messages_per_second",
                       "message_burst", "max_connections", "max_queued_bytes", "max_unauthenticated_connections",
                       "max_unauthenticated_per_address", "registrations_per_minute_per_address",
                       "registration_burst_per_address", "registrations_per_second", "registration_burst",
                       "max_devices"});
    const RelayLimits defaults;
    RelayLimits limits;
    // The upper bound 16 << 20 is 16777216 bytes, or 16 MiB.
    limits.maxMessageBytes = readNumber<std::size_t>(object, "max_message_bytes", defaults.maxMessageBytes, 1024, 16 << 20);
    limits.handshakeTimeout = readMilliseconds(object, "handshake_timeout_ms", defaults.handshakeTimeout);
    limits.pingInterval = readMilliseconds(object, "ping_interval_ms", defaults.pingInterval);
    limits.messagesPerSecond = readNumber<double>(object, "messages_per_second", defaults.messagesPerSecond, 0.01, 1e6);
    limits.messageBurst = readNumber<double>(object, "message_burst", defaults.messageBurst, 1, 1e6);
    limits.maxConnections = readNumber<std::size_t>(object, "max_connections", defaults.maxConnections, 1, 1'000'000);
    // A given queue size must be at least the max_message_bytes just read, so that one message of
    // full size fits. With max_message_bytes 2097152, a max_queued_bytes of 1048576 is refused.
    // The upper bound is 1 GiB.
    limits.maxQueuedBytes = readNumber<std::size_t>(object, "max_queued_bytes", defaults.maxQueuedBytes,
                                                    limits.maxMessageBytes, std::size_t{1} << 30);
    // The fallback follows the configured max_connections, not its default: 500 gives 250, and 1
    // gives 1 because half of it rounds down to 0. A given value may not exceed max_connections.
    limits.maxUnauthenticatedConnections = readNumber<std::size_t>(
        object, "max_unauthenticated_connections", std::max<std::size_t>(1, limits.maxConnections / 2), 1, limits.maxConnections);
    limits.maxUnauthenticatedPerAddress = readNumber<std::size_t>(
        object, "max_unauthenticated_per_address", defaults.maxUnauthenticatedPerAddress, 1, 1'000'000);
    limits.registrationsPerMinutePerAddress = readNumber<double>(
        object, "registrations_per_minute_per_address", defaults.registrationsPerMinutePerAddress, 0.001, 1e6);
    limits.registrationBurstPerAddress = readNumber<double>(object, "registration_burst_per_address",
                                                            defaults.registrationBurstPerAddress, 1, 1e6);
    limits.registrationsPerSecond = readNumber<double>(object, "registrations_per_second", defaults.registrationsPerSecond, 0.001, 1e6);
    limits.registrationBurst = readNumber<double>(object, "registration_burst", defaults.registrationBurst, 1, 1e6);
    limits.maxDevices = readNumber<std::size_t>(object, "max_devices", defaults.maxDevices, 1, std::size_t{1} << 40);
    return limits;
}

// Starts from MetricsListen's own defaults, so an empty section still yields a complete address
// and port.
MetricsListen readMetrics(const json &object)
{
    if (!object.is_object()) {
        throw ConfigError("\"metrics\" must be an object");
    }
    refuseUnknownKeys(object, "metrics.", {"listen_address", "port"});
    MetricsListen metrics;
    metrics.address = readString(object, "listen_address", metrics.address);
    boost::system::error_code invalid;
    const auto address = boost::asio::ip::make_address(metrics.address, invalid);
    if (invalid || !address.is_loopback()) {
        throw ConfigError("\"metrics.listen_address\" must be a loopback address, not \"" + metrics.address + "\"");
    }
    metrics.port = readNumber<std::uint16_t>(object, "port", metrics.port, 0, 65535);
    return metrics;
}

// The ranges are spelled out so that the locale plays no part: accented letters, dots and spaces
// are refused.
bool isNodeName(const std::string &name)
{
    return !name.empty() && name.size() <= 63 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Why this is not a NATS server's URL: scheme, then a host and maybe a port, nothing else.
// Credentials in it are refused, as the file that holds them is readable by anyone.
std::optional<std::string> natsUrlProblem(std::string_view url)
{
    std::string_view rest;
    for (const std::string_view scheme : {"nats://", "tls://"}) {
        if (url.substr(0, scheme.size()) == scheme) {
            rest = url.substr(scheme.size());
        }
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    if (rest.empty()) {
        return "must start with nats:// or tls:// and name a server";
    }
    if (rest.find('@') != std::string_view::npos) {
        return "must not hold credentials, which would sit in a file anyone can read: use \"nats_credentials_file\"";
    }
    std::string_view host = rest;
    std::optional<std::string_view> port;
    // An IPv6 address needs brackets, as its own colons would be taken for the start of a port.
    // For [::1]:4222 the bracket closes at index 4, so the host is [::1] and the port, from index
    // 6 on, is 4222.
    if (rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || (close + 1 < rest.size() && rest[close + 1] != ':')) {
            return "must be scheme://[IPv6 address] or scheme://[IPv6 address]:port";
        }
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size()) {
            port = rest.substr(close + 2);
        }
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        // Cut at the first colon: a:1:2 leaves the port "1:2", which fails the digit test, and an
        // IPv6 address without brackets such as ::1 leaves an empty host.
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    // The cast to unsigned char keeps bytes above 127 from turning negative where char is signed,
    // which would make them count as control characters. Anything up to and including the space is
    // refused.
    const bool hostUsable = !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        return c == '/' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= ' ';
    });
    // The order of the tests matters: stoul runs only on one to five digits, so it can neither
    // throw nor overflow. "host:" sets an empty port and is refused, while a missing port is fine;
    // 65535 passes and 65536 does not.
    const bool portUsable = !port || (!port->empty() && port->size() <= 5
                                      && std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; })
                                      && std::stoul(std::string(*port)) <= 65535);
    if (!hostUsable || !portUsable) {
        return "must be scheme://host or scheme://host:port";
    }
    return std::nullopt;
}

// Both settings are required: once the registry is an object, there is no fallback for either.
PostgresRegistry readPostgresRegistry(const json &object)
{
    refuseUnknownKeys(object, "cluster.registry.", {"postgresql", "password_file"});
    PostgresRegistry registry;
    registry.connection = requiredPath(object, "postgresql");
    registry.passwordFile = requiredPath(object, "password_file");
    return registry;
}

ClusterConfig readCluster(const json &object)
{
    if (!object.is_object()) {
        throw ConfigError("\"cluster\" must be an object");
    }
    refuseUnknownKeys(object, "cluster.", {"node", "nats_urls", "nats_credentials_file", "nats_tls_ca_file", "registry"});
    ClusterConfig cluster;
    cluster.node = requiredPath(object, "node");
    if (!isNodeName(cluster.node)) {
        throw ConfigError("\"cluster.node\" must be 1 to 63 letters, digits, '-' or '_', not \"" + cluster.node + "\"");
    }
    // Without the key the list stays empty and the relay uses no NATS; an empty array is an error
    // and not another way of saying so.
    if (const auto urls = object.find("nats_urls"); urls != object.end()) {
        if (!urls->is_array() || urls->empty()) {
            throw ConfigError("\"cluster.nats_urls\" must be a non-empty array of URLs");
        }
        for (const auto &url : *urls) {
            // The type is tested first because get_ref on a value that is not a string throws the
            // JSON library's exception, not a ConfigError.
            const auto problem = url.is_string() ? natsUrlProblem(url.get_ref<const std::string &>())
                                                 : std::optional<std::string>("must be a string");
            if (problem) {
                throw ConfigError("\"cluster.nats_urls\": " + url.dump() + " " + *problem);
            }
            cluster.natsUrls.push_back(url.get<std::string>());
        }
    }
    // Read only when present, since an empty fallback would otherwise overwrite the field.
    if (object.contains("nats_credentials_file")) {
        cluster.natsCredentialsFile = readString(object, "nats_credentials_file", {});
    }
    if (object.contains("nats_tls_ca_file")) {
        cluster.natsTlsCaFile = readString(object, "nats_tls_ca_file", {});
    }
    // An object sets postgresRegistry. The string "sqlite" and an absent key both leave it empty,
    // which openRegistry takes to mean database_file. Anything else, such as "postgresql" as a
    // plain string, is refused.
    if (const auto registry = object.find("registry"); registry != object.end()) {
        if (registry->is_object()) {
            cluster.postgresRegistry = readPostgresRegistry(*registry);
        } else if (*registry != "sqlite") {
            throw ConfigError(R"("cluster.registry" must be "sqlite" or {"postgresql": "...", "password_file": "..."})");
        }
    }
    // Has to come after both settings have been read, whatever their order in the file.
    if (!cluster.natsUrls.empty() && !cluster.postgresRegistry) {
        // Each node's SQLite file would know its own devices only: a device registered on one
        // node could not authenticate on another, nor be told apart from one never registered.
        throw ConfigError(R"("cluster.nats_urls" needs the nodes' shared registry: "cluster.registry" must be {"postgresql": ...})");
    }
    return cluster;
}

} // namespace

// Works on text alone and opens none of the files it names, so checkRelayConfig can use it and
// test those files by itself.
RelayConfig parseRelayConfig(std::string_view jsonText)
{
    json root;
    try {
        // JSON errors are turned into ConfigError because that is the one type checkRelayConfig
        // catches.
        root = json::parse(jsonText);
    } catch (const json::exception &e) {
        throw ConfigError(std::string("not valid JSON: ") + e.what());
    }
    if (!root.is_object()) {
        throw ConfigError("the configuration must be a JSON object");
    }
    refuseUnknownKeys(root, "",
                      {"listen_address", "port", "certificate_chain_file", "private_key_file", "database_file",
                       "threads", "device_idle_expiry_days", "limits", "metrics", "cluster"});
    RelayConfig config;
    // Each field's own initial value serves as the fallback here and below, so the defaults are
    // kept in RelayConfig alone.
    config.listenAddress = readString(root, "listen_address", config.listenAddress);
    boost::system::error_code invalid;
    boost::asio::ip::make_address(config.listenAddress, invalid);
    if (invalid) {
        throw ConfigError("\"listen_address\" must be an IPv4 or IPv6 address, not \"" + config.listenAddress + "\"");
    }
    // Port 0 lets the system pick a free port, which the relay then logs.
    config.port = readNumber<std::uint16_t>(root, "port", config.port, 0, 65535);
    config.certificateChainFile = requiredPath(root, "certificate_chain_file");
    config.privateKeyFile = requiredPath(root, "private_key_file");
    config.databaseFile = readString(root, "database_file", config.databaseFile.string());
    config.threads = readNumber<unsigned>(root, "threads", config.threads, 0, 256);
    config.deviceIdleExpiryDays = readNumber<unsigned>(root, "device_idle_expiry_days", config.deviceIdleExpiryDays, 0, 100'000);
    // An absent section is replaced by an empty object instead of being skipped, because
    // readLimits derives the default of max_unauthenticated_connections from max_connections.
    config.limits = readLimits(root.contains("limits") ? root.at("limits") : json::object());
    // Without the section config.metrics stays empty, and run() then starts no endpoint.
    if (const auto metrics = root.find("metrics"); metrics != root.end()) {
        config.metrics = readMetrics(*metrics);
    }
    if (const auto cluster = root.find("cluster"); cluster != root.end()) {
        config.cluster = readCluster(*cluster);
    }
    return config;
}

// Reads the whole file before parsing. An empty file gives empty text, which is refused as invalid
// JSON, so it does not count as a configuration made of defaults.
RelayConfig loadRelayConfig(const std::filesystem::path &file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw ConfigError("cannot read the configuration file " + file.string());
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return parseRelayConfig(text.str());
}

} // namespace zantrel::relayserver

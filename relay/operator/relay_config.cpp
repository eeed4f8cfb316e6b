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

std::string requiredPath(const json &object, const std::string &key)
{
    if (!object.contains(key)) {
        throw ConfigError("\"" + key + "\" is required");
    }
    return readString(object, key, {});
}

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
    return std::chrono::milliseconds(readNumber<std::int64_t>(object, key, fallback.count(), 50, 3'600'000));
}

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
    limits.maxMessageBytes = readNumber<std::size_t>(object, "max_message_bytes", defaults.maxMessageBytes, 1024, 16 << 20);
    limits.handshakeTimeout = readMilliseconds(object, "handshake_timeout_ms", defaults.handshakeTimeout);
    limits.pingInterval = readMilliseconds(object, "ping_interval_ms", defaults.pingInterval);
    limits.messagesPerSecond = readNumber<double>(object, "messages_per_second", defaults.messagesPerSecond, 0.01, 1e6);
    limits.messageBurst = readNumber<double>(object, "message_burst", defaults.messageBurst, 1, 1e6);
    limits.maxConnections = readNumber<std::size_t>(object, "max_connections", defaults.maxConnections, 1, 1'000'000);
    limits.maxQueuedBytes = readNumber<std::size_t>(object, "max_queued_bytes", defaults.maxQueuedBytes,
                                                    limits.maxMessageBytes, std::size_t{1} << 30);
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

} // namespace

RelayConfig parseRelayConfig(std::string_view jsonText)
{
    json root;
    try {
        root = json::parse(jsonText);
    } catch (const json::exception &e) {
        throw ConfigError(std::string("not valid JSON: ") + e.what());
    }
    if (!root.is_object()) {
        throw ConfigError("the configuration must be a JSON object");
    }
    refuseUnknownKeys(root, "",
                      {"listen_address", "port", "certificate_chain_file", "private_key_file", "database_file",
                       "threads", "device_idle_expiry_days", "limits", "metrics"});
    RelayConfig config;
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
    config.limits = readLimits(root.contains("limits") ? root.at("limits") : json::object());
    if (const auto metrics = root.find("metrics"); metrics != root.end()) {
        config.metrics = readMetrics(*metrics);
    }
    return config;
}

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

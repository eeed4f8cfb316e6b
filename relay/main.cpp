#include "device_store.h"
#include "relay_config.h"
#include "relay_context.h"
#include "relay_log.h"
#include "relay_server.h"
#include "tls_context.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view usage =
    "Usage: zantrel-relay --config FILE\n"
    "\n"
    "Relays messages between Zantrel devices over TLS WebSocket (path /api/v1/ws).\n"
    "FILE is a JSON object; certificate_chain_file and private_key_file are required:\n"
    "  {\n"
    "    \"listen_address\": \"127.0.0.1\",\n"
    "    \"port\": 8443,\n"
    "    \"certificate_chain_file\": \"/etc/zantrel/relay-chain.pem\",\n"
    "    \"private_key_file\": \"/etc/zantrel/relay-key.pem\",\n"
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
    "    }\n"
    "  }\n"
    "Relative paths are taken from the working directory; port 0 picks a free port;\n"
    "threads 0 runs one thread per processor core; device_idle_expiry_days 0 keeps devices\n"
    "for ever; max_unauthenticated_connections defaults to half of max_connections.\n";

int run(const char *configFile)
{
    using namespace zantrel::relayserver;
    const RelayConfig config = loadRelayConfig(configFile);
    auto tls = makeTlsContext(config.certificateChainFile, config.privateKeyFile);
    DeviceStore store(config.databaseFile, config.deviceIdleExpiryDays);
    RelayContext relay{config, store};
    const unsigned threads = config.threads != 0 ? config.threads : std::max(1U, std::thread::hardware_concurrency());
    // OpenSSL writes to the sockets itself: a peer gone mid-write must be an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared after everything the connections use, so it is destroyed first.
    boost::asio::io_context io(static_cast<int>(threads));
    RelayServer server(io, tls, relay);
    const auto endpoint = server.endpoint();
    logLine("listening on " + endpoint.address().to_string() + ':' + std::to_string(endpoint.port()) + " with "
            + std::to_string(threads) + " threads");
    server.start();

    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < threads; ++i) {
        workers.emplace_back([&io] { io.run(); });
    }
    io.run();
    workers.clear();
    store.close();
    logLine("stopped");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (arguments.size() != 2 || arguments[0] != "--config") {
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }
    try {
        return run(argv[2]);
    } catch (const std::exception &e) {
        zantrel::relayserver::logLine(std::string("cannot start: ") + e.what());
        return 1;
    }
}

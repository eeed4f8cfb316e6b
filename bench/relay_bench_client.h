#pragma once

#include "core/wire/json.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zantrel::test {
class RelayProcess;
}

// Devices' side of the real relay for the benchmarks: Beast over TLS on one thread, so the
// client spends as little of the machine as it can and the relay gets the rest.
namespace zantrel::bench {

namespace asio = boost::asio;

using WebSocket = boost::beast::websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>>;

struct Identity
{
    std::string uid;
    std::string authToken;
};

// What a benchmark's client needs of the running relay.
struct RelayRun
{
    asio::ssl::context &tls; // trusts only the relay's certificate
    std::uint16_t port;
    pid_t pid;
};

// The limits with those per address lifted: every benchmark device comes from 127.0.0.1.
// Set here, not left to the test relay's defaults, so that a relay build named in
// ZANTREL_RELAY_BINARY gets them too.
[[nodiscard]] wire::Json withoutLimitsPerAddress(wire::Json limits);

// Starts the relay with the given "limits" (described on stdout), runs the client against it
// and stops it; main's exit code. Needs a QCoreApplication.
[[nodiscard]] int runAgainstRelay(const wire::Json &limits, const std::function<asio::awaitable<void>(RelayRun)> &client);

// A client context that trusts exactly these relays' certificates.
[[nodiscard]] asio::ssl::context trustingRelays(const std::vector<const test::RelayProcess *> &relays);

// Runs the client on an io_context of its own thread while this one serves Qt events:
// RelayProcess reads a relay's log through them, and a relay whose log pipe fills up stops
// answering. Rethrows what the client threw. Needs a QCoreApplication.
void runBesideQt(const std::function<asio::awaitable<void>()> &client);

// VmRSS of a process in KiB, or -1.
[[nodiscard]] long residentKiB(pid_t pid);
// User plus system CPU time of a process so far, in seconds.
[[nodiscard]] double cpuSeconds(pid_t pid);

// A connection on the relay path, the certificate checked against 127.0.0.1.
[[nodiscard]] asio::awaitable<std::unique_ptr<WebSocket>> openConnection(asio::ssl::context &tls, std::uint16_t port);
// relay.register on a fresh connection; the identity the relay gave it.
[[nodiscard]] asio::awaitable<Identity> registerDevice(WebSocket &ws);

[[nodiscard]] asio::awaitable<void> pause(std::chrono::steady_clock::duration duration);

} // namespace zantrel::bench

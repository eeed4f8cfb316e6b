/*
 * Runs a coroutine client against a freshly started relay process and reads that process's memory
 * and CPU time from /proc. runAgainstRelay starts the relay, builds a TLS context that trusts its
 * certificate and passes both to the client by way of runBesideQt, which runs Asio on a second
 * thread while the calling thread stays in a Qt event loop. Within the coroutine, openConnection
 * yields a ready WebSocket and registerDevice then makes it a device. An exception that leaves the
 * client is carried back to the calling thread, where runAgainstRelay turns it into exit status 1.
 */
#include "relay_bench_client.h"

#include "core/wire/handshake_messages.h"
#include "core/wire/traffic_messages.h"
#include "support/relay_process.h"

#include <QEventLoop>
#include <QMetaObject>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zantrel::bench {

namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr auto loopback = "127.0.0.1";

// The fields of /proc/PID/stat after the command name, which may itself hold spaces.
std::vector<std::string> statFields(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Searches from the end because the name may hold a ')' too. For a process that is gone the
    // text is empty, npos + 1 wraps to 0, and the result is an empty list.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// The view is valid only until the buffer is changed or destroyed.
std::string_view frameText(const beast::flat_buffer &buffer)
{
    const auto data = buffer.cdata();
    return {static_cast<const char *>(data.data()), data.size()};
}

} // namespace

wire::Json withoutLimitsPerAddress(wire::Json limits)
{
    for (const char *limit : {"max_unauthenticated_per_address", "registration_burst_per_address", "registration_burst"}) {
        limits[limit] = 1'000'000;
    }
    return limits;
}

int runAgainstRelay(const wire::Json &limits, const std::function<asio::awaitable<void>(RelayRun)> &client)
{
    test::RelayProcess relay(limits);
    if (!relay.start()) {
        std::cerr << "the relay did not start:\n" << relay.stderrText().right(4000).toStdString() << '\n';
        return 1;
    }
    std::cout << "relay on 127.0.0.1:" << relay.port() << " with " << std::thread::hardware_concurrency()
              << " threads, limits " << (limits.empty() ? std::string("as by default") : limits.dump()) << std::endl;
    // Outlives the client: runBesideQt returns only when its thread has ended.
    auto tls = trustingRelays({&relay});
    try {
        runBesideQt([&] { return client(RelayRun{tls, relay.port(), static_cast<pid_t>(relay.processId())}); });
    } catch (const std::exception &e) {
        std::cerr << "failed: " << e.what() << "\nthe relay's log ends:\n" << relay.stderrText().right(4000).toStdString() << '\n';
        return 1;
    }
    // An unclean stop fails the run even when the client succeeded.
    if (!relay.stop()) {
        std::cerr << "the relay did not stop cleanly:\n" << relay.stderrText().right(4000).toStdString() << '\n';
        return 1;
    }
    return 0;
}

asio::ssl::context trustingRelays(const std::vector<const test::RelayProcess *> &relays)
{
    asio::ssl::context tls(asio::ssl::context::tls_client);
    for (const auto *relay : relays) {
        // Each call adds to the same trust store, so one context can check several relays. The
        // certificate must already be written, or this throws.
        tls.load_verify_file(relay->filePath(QStringLiteral("cert.pem")).toStdString());
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    return tls;
}

void runBesideQt(const std::function<asio::awaitable<void>()> &client)
{
    // A single thread runs this context, so the client's coroutines never run at the same time and
    // need no locks among themselves.
    asio::io_context io(1);
    std::exception_ptr failure;
    // Spawned before the thread starts, since run() would return at once if it found no work.
    asio::co_spawn(io, client(), [&](const std::exception_ptr &e) {
        // Connections left open would keep the io_context running.
        failure = e;
        io.stop();
    });
    QEventLoop loop;
    {
        // The inner scope joins the thread at its end, so io and loop are no longer in use and
        // failure can be read without a lock.
        const std::jthread thread([&] {
            io.run();
            // Queued, so that a client that ends before exec() begins still stops the loop: the
            // event waits there, whereas a direct quit would be lost.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // From "VmRSS:   51234 kB" stol skips the spaces and stops at the unit, giving 51234.
            // A process that is gone has no such line and gives -1.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

double cpuSeconds(pid_t pid)
{
    // utime and stime: fields 14 and 15 of the whole line.
    const auto fields = statFields(pid);
    // The list starts at field 3, so fields 14 and 15 are at 11 and 12, which takes 13 entries.
    if (fields.size() < 13) {
        return 0;
    }
    // A total since the process started, so a load is the difference of two samples. With 100
    // ticks a second, 250 + 50 ticks are 3 seconds.
    return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

asio::awaitable<std::unique_ptr<WebSocket>> openConnection(asio::ssl::context &tls, std::uint16_t port)
{
    auto ws = std::make_unique<WebSocket>(co_await asio::this_coro::executor, tls);
    // The layers come up from the bottom, TCP, TLS, then WebSocket, each handshake running over
    // the one before.
    co_await beast::get_lowest_layer(*ws).async_connect(tcp::endpoint(asio::ip::make_address(loopback), port),
                                                       asio::use_awaitable);
    // The certificate names an IP address, which host name checks do not match.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ws->next_layer().native_handle()), loopback);
    co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_await ws->async_handshake(std::string(loopback) + ':' + std::to_string(port), "/api/v1/ws", asio::use_awaitable);
    ws->text(true);
    co_return ws;
}

asio::awaitable<Identity> registerDevice(WebSocket &ws)
{
    // What encodeRegister returns lives until the end of this statement, wait included; a buffer
    // kept for a later co_await would dangle.
    co_await ws.async_write(asio::buffer(wire::encodeRegister()), asio::use_awaitable);
    beast::flat_buffer buffer;
    // Takes the next message for the answer, so nothing else may be awaited on this connection
    // yet.
    co_await ws.async_read(buffer, asio::use_awaitable);
    const std::string_view text = frameText(buffer);
    const auto identity
        = wire::readHandshakeResponse(QByteArray(text.data(), static_cast<qsizetype>(text.size())), true);
    // A missing token becomes an empty string.
    co_return Identity{identity.uid.toStdString(), identity.authToken.value_or(QString()).toStdString()};
}


// Suspends only the calling coroutine; a sleep would hold up every connection on the Asio thread.
asio::awaitable<void> pause(std::chrono::steady_clock::duration duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace zantrel::bench

// The relay's resident memory per idle device: 10,000 TLS WebSocket connections, each a
// registered device that then sends nothing, measured as the growth of the relay's VmRSS.
#include "relay_bench_client.h"

#include <QCoreApplication>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <sys/resource.h>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zantrel::bench::WebSocket;

constexpr int idleConnections = 10'000;
// Open before the first reading, so what the first connections allocate once (TLS session
// cache, database pages, thread arenas) is not charged to the 10,000.
constexpr int warmUpConnections = 50;
// Connections being opened at once: well inside the listen backlog and the handshake timeout.
constexpr int openingAtOnce = 64;
constexpr auto settle = 5s;
constexpr double targetKiB = 16;
// The client's own descriptors beyond its connections.
constexpr rlim_t spareDescriptors = 100;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Devices
{
    std::vector<std::unique_ptr<WebSocket>> open;
    // Connections that ended before the benchmark closed them.
    int dropped = 0;
    bool closing = false;
};

// Holds a read open, as a device does, so the relay's pings are answered.
asio::awaitable<void> stayIdle(WebSocket &ws, Devices &devices)
{
    beast::flat_buffer buffer;
    for (;;) {
        auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (error) {
            devices.dropped += devices.closing ? 0 : 1;
            co_return;
        }
        buffer.consume(buffer.size());
    }
}

asio::awaitable<void> openDevice(zantrel::bench::RelayRun relay, Devices &devices)
{
    auto ws = co_await zantrel::bench::openConnection(relay.tls, relay.port);
    co_await zantrel::bench::registerDevice(*ws);
    asio::co_spawn(co_await asio::this_coro::executor, stayIdle(*ws, devices), asio::detached);
    devices.open.push_back(std::move(ws));
}

// Opens `count` more registered, idle devices, a few at a time.
asio::awaitable<void> openDevices(const zantrel::bench::RelayRun &relay, int count, Devices &devices)
{
    auto executor = co_await asio::this_coro::executor;
    const std::size_t goal = devices.open.size() + static_cast<std::size_t>(count);
    std::size_t started = devices.open.size();
    int openers = 0;
    std::exception_ptr failure;
    const auto start = Clock::now();
    auto nextReport = Clock::now() + 10s;
    while (devices.open.size() < goal) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (openers < openingAtOnce && started < goal) {
            ++started;
            ++openers;
            asio::co_spawn(executor, openDevice(relay, devices), [&](const std::exception_ptr &e) {
                --openers;
                failure = failure ? failure : e;
            });
            continue;
        }
        co_await zantrel::bench::pause(5ms);
        if (Clock::now() >= nextReport) {
            nextReport += 10s;
            std::cout << "  " << devices.open.size() << " open after " << secondsSince(start) << " s" << std::endl;
        }
    }
}

asio::awaitable<void> run(zantrel::bench::RelayRun relay)
{
    Devices devices;
    auto phase = Clock::now();
    co_await openDevices(relay, warmUpConnections, devices);
    co_await zantrel::bench::pause(2s);
    const long before = zantrel::bench::residentKiB(relay.pid);
    std::printf("warm-up: %d devices registered and idle in %.1f s; relay VmRSS %ld KiB\n", warmUpConnections,
                secondsSince(phase), before);

    phase = Clock::now();
    co_await openDevices(relay, idleConnections, devices);
    const double opening = secondsSince(phase);
    std::printf("opened %d more, each registered (TLS, upgrade, relay.register): %.1f s, %.0f a second\n",
                idleConnections, opening, idleConnections / opening);

    co_await zantrel::bench::pause(settle);
    const long after = zantrel::bench::residentKiB(relay.pid);
    if (before < 0 || after < 0) {
        throw std::runtime_error("cannot read the relay's VmRSS");
    }
    const double perConnection = static_cast<double>(after - before) / idleConnections;
    std::printf("after %lld s idle: relay VmRSS %ld KiB\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(settle).count()), after);
    if (devices.dropped > 0) {
        std::printf("%d connections ended early; the figure below counts them as open\n", devices.dropped);
    }
    std::printf("memory per idle connection: %.1f KiB (target: at most %.0f KiB) %s\n", perConnection, targetKiB,
                perConnection <= targetKiB ? "- met" : "- NOT met");

    phase = Clock::now();
    devices.closing = true;
    for (auto &ws : devices.open) {
        beast::get_lowest_layer(*ws).close();
    }
    std::printf("closed them all in %.1f s\n", secondsSince(phase));
}

// The client holds one descriptor per connection, as the relay does; both need more than the
// usual soft limit, and the relay inherits it from here.
bool raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = idleConnections + warmUpConnections + spareDescriptors;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        std::printf("the hard limit of open files is %llu, and one client process needs %llu: raise it (ulimit -Hn) "
                    "or split the client\n",
                    static_cast<unsigned long long>(limit.rlim_max), static_cast<unsigned long long>(needed));
        return false;
    }
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("setrlimit");
        return false;
    }
    std::printf("open files limit: %llu\n", static_cast<unsigned long long>(limit.rlim_cur));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    if (!raiseDescriptorLimit()) {
        return 1;
    }
    return zantrel::bench::runAgainstRelay(zantrel::bench::withoutLimitsPerAddress(zantrel::wire::Json::object()), run);
}

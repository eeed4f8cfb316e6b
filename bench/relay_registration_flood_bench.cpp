// Acknowledgement latency of one sending pair while another client floods the relay with
// registrations from the same address, as a runaway script would: first with the
// registration limits lifted (every registration stored, so the store's writes are what
// the pair competes with), then with the relay's default limits.
//   ./build/bench/relay_registration_flood_bench
// With ZANTREL_RELAY_BINARY naming another relay build (an older one, for comparison), only
// the first part runs, with settings every version knows.
#include "relay_bench_client.h"

#include <QCoreApplication>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using zantrel::bench::WebSocket;

// Split evenly among the flooders, 250 each; the integer division at the spawn would drop a
// remainder.
constexpr int registrations = 1000;
constexpr int flooders = 4;
constexpr int quietSends = 500;

// Lives in measure's frame, and the flooders hold references to it. Because running starts at the
// full number of flooders rather than counting up as they start, measure's loop cannot see zero
// before they have begun.
struct Flood
{
    int stored = 0;
    int refused = 0;
    int running = flooders;
};

// Nearest rank on a sorted copy, so the caller's order is kept. For 500 values, p99 is 0.99 * 499
// + 0.5 = 494.51, truncated to index 494. The fraction must lie between 0 and 1 to stay within the
// vector.
double percentile(std::vector<double> values, double fraction)
{
    // On an empty vector, size() - 1 would wrap round to a huge index.
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5)];
}

// Discards what arrives so that it does not pile up unread. The loop has no exit of its own: it
// ends when a read throws, and the detached spawn drops that exception.
asio::awaitable<void> drain(WebSocket &ws)
{
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        co_await ws.async_read(buffer, asio::use_awaitable);
    }
}

// Registers one device after another, each on a connection that closes at the end of its pass, so
// a flooder has at most one open. A failed connection counts as refused, just like a failed
// registration.
asio::awaitable<void> flood(zantrel::bench::RelayRun run, Flood &tally, int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            auto ws = co_await zantrel::bench::openConnection(run.tls, run.port);
            co_await zantrel::bench::registerDevice(*ws);
            ++tally.stored;
        } catch (const std::exception &) {
            ++tally.refused;
        }
    }
    // Reached even when registrations fail, since the loop catches their exceptions; measure waits
    // for this count.
    --tally.running;
}

// Milliseconds from relay.send to its relay.delivered.
asio::awaitable<double> acknowledgedSend(WebSocket &sender, const std::string &to, int number)
{
    const std::string frame = R"({"type":"relay.send","id":"m-)" + std::to_string(number) + R"(","to":")" + to
                            + R"(","payload":{"qr_code":"4607001234567"}})";
    // Started once the frame is built, so that composing it is not timed.
    const auto start = Clock::now();
    co_await sender.async_write(asio::buffer(frame), asio::use_awaitable);
    beast::flat_buffer buffer;
    // The reply is not parsed: with one send in flight and nobody writing to the sender, the next
    // frame answers this send.
    co_await sender.async_read(buffer, asio::use_awaitable);
    co_return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both devices register before the flood starts, so their own registrations do not compete with
// it. The quiet sends give the baseline for the flooded ones.
asio::awaitable<void> measure(zantrel::bench::RelayRun run)
{
    auto sender = co_await zantrel::bench::openConnection(run.tls, run.port);
    co_await zantrel::bench::registerDevice(*sender);
    auto receiver = co_await zantrel::bench::openConnection(run.tls, run.port);
    const auto receiverIdentity = co_await zantrel::bench::registerDevice(*receiver);
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, drain(*receiver), asio::detached);

    // Runs on through both phases, so no message id repeats on the connection.
    int number = 0;
    std::vector<double> quiet;
    for (int i = 0; i < quietSends; ++i) {
        quiet.push_back(co_await acknowledgedSend(*sender, receiverIdentity.uid, number++));
    }

    Flood tally;
    const auto floodStart = Clock::now();
    for (int i = 0; i < flooders; ++i) {
        asio::co_spawn(executor, flood(run, tally, registrations / flooders), asio::detached);
    }
    std::vector<double> flooded;
    // The sample size is not fixed: sends follow one another for as long as a flooder runs, and
    // the flooders advance while a send is awaited.
    while (tally.running > 0) {
        flooded.push_back(co_await acknowledgedSend(*sender, receiverIdentity.uid, number++));
    }
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();

    std::printf("quiet:   %zu acknowledged sends, p50 %.2f ms, p99 %.2f ms\n", quiet.size(), percentile(quiet, 0.5),
                percentile(quiet, 0.99));
    // The floor of 0.001 ms keeps the ratio from dividing by zero.
    std::printf("flooded: %zu acknowledged sends, p50 %.2f ms, p99 %.2f ms (p99 %.1f times the quiet one)\n",
                flooded.size(), percentile(flooded, 0.5), percentile(flooded, 0.99),
                percentile(flooded, 0.99) / std::max(0.001, percentile(quiet, 0.99)));
    std::printf("flood:   %d registrations stored, %d refused, in %.1f s\n", tally.stored, tally.refused, floodSeconds);
    std::fflush(stdout);
    // Fails the read pending in drain, which would otherwise wait forever.
    beast::get_lowest_layer(*receiver).close();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Kept for both runs, so the pair is not throttled itself and only the registration limits
    // differ.
    const zantrel::wire::Json unlimitedSends = {{"messages_per_second", 1e6}, {"message_burst", 1e6}};

    std::printf("registration limits lifted:\n");
    // A failure ends the program with its code; with the variable set, a successful first part
    // returns 0 here.
    if (const int failed = zantrel::bench::runAgainstRelay(unlimitedSends, measure);
        failed != 0 || qEnvironmentVariableIsSet("ZANTREL_RELAY_BINARY")) {
        return failed;
    }
    std::printf("\nthe relay's default registration limits:\n");
    auto defaults = unlimitedSends;
    defaults["registration_burst_per_address"] = 20;
    defaults["registration_burst"] = 200;
    return zantrel::bench::runAgainstRelay(defaults, measure);
}

// Messages per second through the real relay: 100 sources each send to a receiver of their
// own over TLS on loopback, each keeping a window of sends that the relay has not yet
// acknowledged, and the receivers count what arrives over a steady stretch.
#include "relay_bench_client.h"

#include <QCoreApplication>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using zantrel::bench::WebSocket;

constexpr int pairs = 100;
// Sends in flight per source: enough to keep the relay busy, and far below its per-connection
// queue cap (64 frames of ~200 bytes against 1 MiB).
constexpr int window = 64;
constexpr auto warmUp = 3s;
constexpr auto measured = 10s;
constexpr double target = 50'000;
// The default 50 per second per connection would be the whole result; the benchmark measures
// the relay, not its rate limit.
constexpr double unlimited = 1e6;

constexpr std::string_view messagePrefix = R"({"type":"relay.message",)";
constexpr std::string_view deliveredPrefix = R"({"type":"relay.delivered",)";

struct Tally
{
    std::uint64_t received = 0;
    std::uint64_t acknowledged = 0;
    std::uint64_t unexpected = 0;
    std::string firstUnexpected;
    bool sending = true;
    int activeSources = 0;
    std::exception_ptr failure;

    void noteUnexpected(std::string_view frame)
    {
        if (unexpected++ == 0) {
            firstUnexpected = frame;
        }
    }
};

// relay.send frames with ids "s<source>-<number>"; the number is written in place into a
// fixed-width field, so making a frame costs the client next to nothing.
class SendFrames
{
public:
    SendFrames(int source, const std::string &to)
    {
        const std::string id = "s" + std::to_string(source) + '-' + std::string(digits, '0');
        const zantrel::relay::Json payload{{"qr_code", "0104601234567893215Zantrel" + std::string(60, '7')}};
        m_frame = zantrel::relay::Json{{"type", "relay.send"}, {"id", id}, {"to", to}, {"payload", payload}}.dump();
        m_counterEnd = m_frame.find(id) + id.size();
    }

    const std::string &next()
    {
        auto value = ++m_count;
        for (std::size_t i = 1; i <= digits; ++i, value /= 10) {
            m_frame[m_counterEnd - i] = static_cast<char>('0' + value % 10);
        }
        return m_frame;
    }

private:
    static constexpr std::size_t digits = 10;
    std::string m_frame;
    std::size_t m_counterEnd = 0;
    std::uint64_t m_count = 0;
};

asio::awaitable<void> receive(WebSocket &ws, Tally &tally)
{
    beast::flat_buffer buffer;
    for (;;) {
        auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (error) {
            if (tally.sending) {
                tally.noteUnexpected("a receiver's connection ended: " + error.message());
            }
            co_return;
        }
        if (zantrel::bench::frameText(buffer).starts_with(messagePrefix)) {
            ++tally.received;
        } else {
            tally.noteUnexpected(zantrel::bench::frameText(buffer));
        }
        buffer.consume(buffer.size());
    }
}

asio::awaitable<void> send(WebSocket &ws, int source, std::string to, Tally &tally)
{
    SendFrames frames(source, to);
    beast::flat_buffer buffer;
    int inFlight = 0;
    while (tally.sending || inFlight > 0) {
        while (tally.sending && inFlight < window) {
            co_await ws.async_write(asio::buffer(frames.next()), asio::use_awaitable);
            ++inFlight;
        }
        co_await ws.async_read(buffer, asio::use_awaitable);
        --inFlight;
        if (zantrel::bench::frameText(buffer).starts_with(deliveredPrefix)) {
            ++tally.acknowledged;
        } else {
            tally.noteUnexpected(zantrel::bench::frameText(buffer));
        }
        buffer.consume(buffer.size());
    }
}

asio::awaitable<void> run(zantrel::bench::RelayRun relay)
{
    using Clock = std::chrono::steady_clock;
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::unique_ptr<WebSocket>> sources;
    std::vector<std::unique_ptr<WebSocket>> receivers;
    std::vector<std::string> receiverUids;
    const auto setupStart = Clock::now();
    for (int i = 0; i < pairs; ++i) {
        sources.push_back(co_await zantrel::bench::openConnection(relay.tls, relay.port));
        co_await zantrel::bench::registerDevice(*sources.back());
        receivers.push_back(co_await zantrel::bench::openConnection(relay.tls, relay.port));
        receiverUids.push_back((co_await zantrel::bench::registerDevice(*receivers.back())).uid);
    }
    std::cout << pairs << " pairs connected and registered in "
              << std::chrono::duration<double>(Clock::now() - setupStart).count() << " s" << std::endl;

    Tally tally;
    for (auto &receiver : receivers) {
        asio::co_spawn(executor, receive(*receiver, tally), asio::detached);
    }
    for (int i = 0; i < pairs; ++i) {
        ++tally.activeSources;
        asio::co_spawn(executor, send(*sources[i], i, receiverUids[i], tally), [&tally](const std::exception_ptr &failure) {
            --tally.activeSources;
            if (failure && !tally.failure) {
                tally.failure = failure;
                tally.sending = false;
            }
        });
    }

    co_await zantrel::bench::pause(warmUp);
    const auto startCount = tally.received;
    const auto startTime = Clock::now();
    const auto startRelayCpu = zantrel::bench::cpuSeconds(relay.pid);
    const auto startClientCpu = zantrel::bench::cpuSeconds(getpid());
    co_await zantrel::bench::pause(measured);
    const auto count = tally.received - startCount;
    const double seconds = std::chrono::duration<double>(Clock::now() - startTime).count();
    const double relayCpu = zantrel::bench::cpuSeconds(relay.pid) - startRelayCpu;
    const double clientCpu = zantrel::bench::cpuSeconds(getpid()) - startClientCpu;

    tally.sending = false;
    while (tally.activeSources > 0) {
        co_await zantrel::bench::pause(10ms);
    }
    if (tally.failure) {
        std::rethrow_exception(tally.failure);
    }
    for (auto &ws : sources) {
        co_await ws->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    }
    for (auto &ws : receivers) {
        co_await ws->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    }

    const double rate = static_cast<double>(count) / seconds;
    std::printf("received %llu messages in %.2f s after %lld s of warm-up\n", static_cast<unsigned long long>(count),
                seconds, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(warmUp).count()));
    std::printf("CPU over that time: relay %.2f s (%.2f cores, %.1f us a message), this client %.2f s (%.1f us a message)\n",
                relayCpu, relayCpu / seconds, relayCpu * 1e6 / static_cast<double>(count), clientCpu,
                clientCpu * 1e6 / static_cast<double>(count));
    std::printf("in all: %llu received, %llu acknowledged, %llu other frames\n",
                static_cast<unsigned long long>(tally.received), static_cast<unsigned long long>(tally.acknowledged),
                static_cast<unsigned long long>(tally.unexpected));
    if (tally.unexpected > 0) {
        std::printf("first other frame: %s\n", tally.firstUnexpected.c_str());
    }
    std::printf("throughput: %.0f messages/s (target: at least %.0f/s) %s\n", rate, target,
                rate >= target ? "- met" : "- NOT met");
}

} // namespace

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    std::cout << "rate limit raised for the run: limits.messages_per_second and limits.message_burst " << unlimited << '\n'
              << pairs << " pairs, " << window << " sends in flight per source" << std::endl;
    return zantrel::bench::runAgainstRelay(
        zantrel::relay::Json{{"messages_per_second", unlimited}, {"message_burst", unlimited}}, run);
}

// Decoding and reading one relay.message frame with a 200-byte payload, as the receiver does
// for every code that arrives.
#include "core/relay/server_event.h"

#include <benchmark/benchmark.h>

namespace {

zantrel::relay::Frame messageFrame()
{
    const QString code = QString(200 - 16, QLatin1Char('7'));
    return QStringLiteral(R"({"type":"relay.message","id":"scan-lqz1x2c3-1","from":"3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718","payload":{"qr_code":"%1"}})")
        .arg(code);
}

void readRelayMessageFrame(benchmark::State &state)
{
    const auto frame = messageFrame();
    for (auto _ : state) {
        auto event = zantrel::relay::readServerEvent(frame);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readRelayMessageFrame);

void readRelayMessageBinaryFrame(benchmark::State &state)
{
    const zantrel::relay::Frame frame = std::get<QString>(messageFrame()).toUtf8();
    for (auto _ : state) {
        auto event = zantrel::relay::readServerEvent(frame);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readRelayMessageBinaryFrame);

} // namespace

BENCHMARK_MAIN();

// Decoding and reading one relay.message frame with a 200-byte payload, as the receiver does
// for every code that arrives; and two frames of about 64 KiB, one a single long string, the
// other 7,200 short keys, whose times should stay within a small factor of each other
// (decoding is linear in the size, whatever the shape).
#include "core/wire/server_event.h"

#include <benchmark/benchmark.h>

namespace {

zantrel::wire::Frame messageFrame()
{
    const QString code = QString(200 - 16, QLatin1Char('7'));
    return QStringLiteral(R"({"type":"relay.message","id":"scan-lqz1x2c3-1","from":"3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718","payload":{"qr_code":"%1"}})")
        .arg(code);
}

void readRelayMessageFrame(benchmark::State &state)
{
    const auto frame = messageFrame();
    for (auto _ : state) {
        auto event = zantrel::wire::readServerEvent(frame);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readRelayMessageFrame);

void readRelayMessageBinaryFrame(benchmark::State &state)
{
    const zantrel::wire::Frame frame = std::get<QString>(messageFrame()).toUtf8();
    for (auto _ : state) {
        auto event = zantrel::wire::readServerEvent(frame);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readRelayMessageBinaryFrame);

QByteArray largeFrame(bool manyKeys)
{
    QByteArray payload;
    if (manyKeys) {
        for (int i = 0; i < 7200; ++i) {
            payload += (i == 0 ? "\"" : ",\"") + QByteArray::number(i) + "\":1";
        }
    } else {
        payload = "\"qr_code\":\"" + QByteArray(7200 * 8, '7') + '"';
    }
    return R"({"type":"relay.message","id":"scan-1","from":"3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718","payload":{)" + payload
         + "}}";
}

void readLargeFrame(benchmark::State &state)
{
    const zantrel::wire::Frame frame = largeFrame(state.range(0) != 0);
    for (auto _ : state) {
        auto event = zantrel::wire::readServerEvent(frame);
        benchmark::DoNotOptimize(event);
    }
    state.SetBytesProcessed(state.iterations() * std::get<QByteArray>(frame).size());
}
BENCHMARK(readLargeFrame)->ArgName("many_keys")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();

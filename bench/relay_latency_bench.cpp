// Latency from a source's sendRelayMessageAndWait to the new row of the receiver's table,
// through the real relay process over TLS on loopback. Both devices live in this process,
// each with its own connection, as two desktops would.
//   ./build/bench/relay_latency_bench [sends]      (10,000 by default)
// Targets: p50 at most 2 ms, p99 at most 10 ms.
#include "features/receiver/screens/received_codes_model.h"
#include "support/memory_token_storage.h"
#include "support/relay_device.h"
#include "support/task_outcome.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zantrel;
using namespace zantrel::test;
using namespace std::chrono_literals;

namespace {

constexpr int warmUpSends = 200;

// Runs the event loop until the condition holds, sleeping only in the loop's own wait.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
    deadline.start(limit);
    while (!condition() && !late) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return condition();
}

double percentile(const std::vector<double> &sorted, double fraction)
{
    const auto index = static_cast<std::size_t>(fraction * double(sorted.size() - 1) + 0.5);
    return sorted[index];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    const int sends = argc > 1 ? std::max(1, atoi(argv[1])) : 10'000;

    // The default per-connection rate limit would make this a test of the limiter.
    RelayProcess relay(wire::Json{{"messages_per_second", 1e6}, {"message_burst", 1e6}});
    if (!relay.start()) {
        std::fprintf(stderr, "the relay did not start:\n%s\n", qPrintable(relay.stderrText()));
        return 1;
    }
    const ConnectionTimeouts timeouts{10s, 10s, 10s, 1s};
    RelayDevice source(relay, std::make_shared<MemoryTokenStorage>(), timeouts);
    RelayDevice receiver(relay, std::make_shared<MemoryTokenStorage>(), timeouts);

    ReceivedCodesModel table;
    QObject::connect(&receiver.receiver(), &state::NotifierBase::stateChanged, &table,
                     [&] { table.setEntries(receiver.receiver().state().entries()); });
    QElapsedTimer clock;
    clock.start();
    QString awaitedId;
    qint64 rowAt = -1;
    QObject::connect(&table, &QAbstractItemModel::rowsInserted, [&] {
        if (receiver.receiver().state().entries().constFirst().id == awaitedId) {
            rowAt = clock.nsecsElapsed();
        }
    });

    if (!waitUntil([&] { return !source.uid().isEmpty() && !receiver.uid().isEmpty(); }, 20s)) {
        std::fprintf(stderr, "the devices did not connect\n");
        return 1;
    }
    const QString receiverUid = receiver.uid();
    const wire::Json payload{{"qr_code", "0104607012345678215ABCDEF93XYZW"}};

    std::vector<double> latencies;
    latencies.reserve(std::size_t(sends));
    for (int i = 0; i < warmUpSends + sends; ++i) {
        awaitedId = QStringLiteral("bench-%1").arg(i);
        rowAt = -1;
        const qint64 sentAt = clock.nsecsElapsed();
        const auto acknowledged = startCollecting(source.connection().sendRelayMessageAndWait(awaitedId, payload, receiverUid));
        if (!waitUntil([&] { return acknowledged->done && rowAt >= 0; }, 10s) || acknowledged->failure) {
            std::fprintf(stderr, "send %d was not delivered\n", i);
            return 1;
        }
        if (i >= warmUpSends) {
            latencies.push_back(double(rowAt - sentAt) / 1e6);
        }
    }

    std::sort(latencies.begin(), latencies.end());
    std::printf("send to new receiver row, %d sends after %d warm-up, one at a time:\n", sends, warmUpSends);
    std::printf("  p50 %.3f ms (target at most 2 ms)\n", percentile(latencies, 0.50));
    std::printf("  p99 %.3f ms (target at most 10 ms)\n", percentile(latencies, 0.99));
    std::printf("  max %.3f ms\n", latencies.back());
    return 0;
}

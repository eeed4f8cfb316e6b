// What a relayed message costs the real relay: 100 sources each send to a receiver of their
// own over TLS on loopback, each keeping 8 sends the relay has not yet acknowledged; over a
// steady stretch the receivers count what arrives, and the relay's CPU time and read/write
// system calls, and this client's own CPU time, are divided by it. Then one pair with one
// send in flight gives the acknowledgement's round trip.
//   ./build/bench/relay_throughput_bench [pairs] [sends in flight]   (0 pairs: the round trip only)
#include "relay_bench_client.h"
#include "relay_load.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const auto load = zantrel::bench::loadFromArguments(argc, argv);
    return zantrel::bench::runAgainstRelay(zantrel::bench::loadLimits(), [load](zantrel::bench::RelayRun relay) -> boost::asio::awaitable<void> {
        const zantrel::bench::Endpoints endpoints{relay.tls.native_handle(), relay.port, relay.port};
        if (load.pairs > 0) {
            zantrel::bench::measureThroughput(
                endpoints, load, {zantrel::bench::cpuOf("relay", {relay.pid}), zantrel::bench::systemCallsOf("relay read/write system calls", {relay.pid})});
        }
        zantrel::bench::measureRoundTrip(endpoints);
        co_return;
    });
}

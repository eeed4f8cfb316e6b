// What a message costs when it crosses relay nodes through NATS, beside the same load on one
// node: two relay nodes on one PostgreSQL registry and one nats-server, and the load of
// relay_throughput_bench twice, first with every pair on node-1, then with the sources on
// node-1 and their receivers on node-2. Each run counts the nodes' CPU time, read/write system
// calls (not nats.c's, which sends and receives) and context switches together, the
// nats-server's CPU time, and the messages NATS took in and handed out (its /varz), per
// relayed message; then one pair's acknowledgement round trip.
//   pg_virtualenv ./build/bench/relay_cluster_bench [pairs] [sends in flight]
#include "relay_bench_client.h"
#include "relay_load.h"
#include "support/cluster_node.h"
#include "support/http_get.h"
#include "support/nats_server.h"
#include "support/postgres_server.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace bench = zantrel::bench;
using zantrel::test::RelayProcess;

struct Run
{
    std::string title;
    bench::Endpoints endpoints;
    bench::Throughput throughput;
    bench::RoundTrip roundTrip;
};

// A counter of the nats-server's /varz. Read on the main thread: httpGet waits in its Qt
// event loop, which the load's thread has none of.
bench::Meter natsCounter(std::string name, quint16 monitoringPort, std::string field)
{
    return {std::move(name), bench::Meter::Kind::count, [monitoringPort, field = std::move(field)] {
                double value = -1;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [&] {
                        const auto answer = zantrel::test::httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/varz").arg(monitoringPort)));
                        const auto varz = zantrel::wire::Json::parse(answer.body.toStdString(), nullptr, false);
                        if (varz.is_object() && varz.contains(field) && varz[field].is_number()) {
                            value = varz[field].get<double>();
                        }
                    },
                    Qt::BlockingQueuedConnection);
                if (value < 0) {
                    throw std::runtime_error("the nats-server's /varz says no " + field);
                }
                return value;
            }};
}

boost::asio::awaitable<void> measure(std::vector<Run> &runs, const bench::Load &load, const std::vector<bench::Meter> &meters)
{
    for (auto &run : runs) {
        std::cout << "\n== " << run.title << std::endl;
        if (load.pairs > 0) {
            run.throughput = bench::measureThroughput(run.endpoints, load, meters);
        }
        run.roundTrip = bench::measureRoundTrip(run.endpoints);
    }
    co_return;
}

void compare(const Run &one, const Run &across, const std::vector<bench::Meter> &meters)
{
    const auto line = [](const std::string &what, double first, double second, const char *unit) {
        std::printf("%s: %.3g%s, %.3g%s (%.2fx)\n", what.c_str(), first, unit, second, unit, first > 0 ? second / first : 0.0);
    };
    std::printf("\n== across nodes against one node\n");
    if (!one.throughput.perMessage.empty()) {
        line("messages/s", one.throughput.messagesPerSecond, across.throughput.messagesPerSecond, "");
        for (std::size_t i = 0; i < meters.size(); ++i) {
            const bool cpu = meters[i].kind == bench::Meter::Kind::cpuSeconds;
            line(meters[i].name + (cpu ? " CPU a message" : " a message"), one.throughput.perMessage[i], across.throughput.perMessage[i],
                 cpu ? " us" : "");
        }
    }
    line("acknowledgement p50", one.roundTrip.p50Us, across.roundTrip.p50Us, " us");
    line("acknowledgement p99", one.roundTrip.p99Us, across.roundTrip.p99Us, " us");
}

void printLogs(const zantrel::test::NatsServer &nats, const std::vector<std::unique_ptr<RelayProcess>> &nodes)
{
    std::cerr << "the nats-server's log ends:\n" << nats.logText().right(2000).toStdString() << '\n';
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        std::cerr << "node-" << n + 1 << "'s log ends:\n" << nodes[n]->stderrText().right(4000).toStdString() << '\n';
    }
}

} // namespace

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const auto load = bench::loadFromArguments(argc, argv);
    zantrel::test::PostgresServer postgres;
    const std::string database = postgres.freshDatabase();
    zantrel::test::NatsServer nats(true);
    std::vector<std::unique_ptr<RelayProcess>> nodes;
    if (!nats.start()) {
        printLogs(nats, nodes);
        return 1;
    }
    for (int n = 1; n <= 2; ++n) {
        nodes.push_back(zantrel::test::clusterNode("node-" + std::to_string(n), database, {nats.url()}, bench::loadLimits()));
        if (!nodes.back()->start()) {
            printLogs(nats, nodes);
            return 1;
        }
    }
    std::cout << "nats-server on " << nats.url() << " (monitored on " << nats.monitoringPort() << "); node-1 on 127.0.0.1:"
              << nodes[0]->port() << ", node-2 on 127.0.0.1:" << nodes[1]->port() << ", their registry " << database << " in PostgreSQL; "
              << std::thread::hardware_concurrency() << " threads, limits " << bench::loadLimits().dump() << std::endl;

    auto tls = bench::trustingRelays({nodes[0].get(), nodes[1].get()});
    const std::vector<pid_t> nodePids{static_cast<pid_t>(nodes[0]->processId()), static_cast<pid_t>(nodes[1]->processId())};
    const std::vector<bench::Meter> meters{
        bench::cpuOf("relay nodes", nodePids),
        bench::systemCallsOf("relay nodes' read/write system calls", nodePids),
        bench::contextSwitchesOf("relay nodes' context switches", nodePids),
        bench::cpuOf("nats-server", {static_cast<pid_t>(nats.processId())}),
        natsCounter("NATS messages in", nats.monitoringPort(), "in_msgs"),
        natsCounter("NATS messages out", nats.monitoringPort(), "out_msgs"),
    };
    std::vector<Run> runs{
        {"one node: sources and receivers on node-1", {tls.native_handle(), nodes[0]->port(), nodes[0]->port()}, {}, {}},
        {"across nodes: sources on node-1, receivers on node-2", {tls.native_handle(), nodes[0]->port(), nodes[1]->port()}, {}, {}},
    };
    try {
        bench::runBesideQt([&] { return measure(runs, load, meters); });
    } catch (const std::exception &e) {
        std::cerr << "failed: " << e.what() << '\n';
        printLogs(nats, nodes);
        return 1;
    }
    compare(runs[0], runs[1], meters);
    for (auto &node : nodes) {
        if (!node->stop()) {
            std::cerr << "a node did not stop cleanly\n";
            printLogs(nats, nodes);
            return 1;
        }
    }
    return 0;
}

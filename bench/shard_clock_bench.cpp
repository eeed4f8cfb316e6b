// One shard's timer sweeping N connections due at once, each of which cancels another's
// deadline and sets its own next one while it is called (a ping answered, a connection
// ending): the CPU time per sweep should grow in proportion to N, as the reported complexity
// shows (wall time adds the wait for the timer's next step). ./build/bench/shard_clock_bench
#include "transport/shard_clock.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <vector>

using zantrel::relayserver::ShardClock;

namespace {

struct Connection : ShardClock::Client
{
    ShardClock *clock = nullptr;
    Connection *other = nullptr;
    std::size_t *left = nullptr;
    boost::asio::io_context *io = nullptr;

    void due() override
    {
        clock->cancel(*other);
        clock->schedule(*this, ShardClock::Clock::now() + std::chrono::hours(1));
        if (--*left == 0) {
            io->stop();
        }
    }
};

void sweepOfDueConnections(benchmark::State &state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        boost::asio::io_context io(1);
        ShardClock &clock = ShardClock::of(io.get_executor());
        std::vector<Connection> connections(count);
        std::size_t left = count / 2;
        const auto at = ShardClock::Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            connections[i].clock = &clock;
            connections[i].other = &connections[i ^ 1U];
            connections[i].left = &left;
            connections[i].io = &io;
            clock.schedule(connections[i], at);
        }
        state.ResumeTiming();
        io.run_for(std::chrono::minutes(1));
        state.PauseTiming();
        if (left != 0) {
            state.SkipWithError("not every connection was served");
        }
        for (auto &connection : connections) {
            clock.cancel(connection);
        }
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(sweepOfDueConnections)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();

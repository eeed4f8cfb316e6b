#include "transport/shard_clock.h"

#include <QTest>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <vector>

using zantrel::relayserver::ShardClock;
using namespace std::chrono_literals;

namespace {

struct Recorder : ShardClock::Client
{
    std::vector<ShardClock::Clock::time_point> calls;
    std::function<void()> onDue;

    void due() override
    {
        calls.push_back(ShardClock::Clock::now());
        if (onDue) {
            onDue();
        }
    }
};

// Due with its partner: whichever comes first takes the other's deadline away, as a
// connection ending takes another's, and sets its own next one, as a ping does.
struct Partner : ShardClock::Client
{
    ShardClock *clock = nullptr;
    Partner *partner = nullptr;
    std::function<void()> *served = nullptr;

    void due() override
    {
        clock->cancel(*partner);
        clock->schedule(*this, ShardClock::Clock::now() + std::chrono::hours(1));
        (*served)();
    }
};

void runFor(boost::asio::io_context &io, std::chrono::milliseconds time)
{
    io.restart();
    io.run_for(time);
}

} // namespace

class ShardClockTest : public QObject
{
    Q_OBJECT

private slots:
    // Each client is called once, not before its time; one scheduled again from its own call
    // comes again; one cancelled is not called.
    void dueOnceAtItsTime()
    {
        boost::asio::io_context io(1);
        ShardClock &clock = ShardClock::of(io.get_executor());
        Recorder soon;
        Recorder later;
        Recorder again;
        Recorder cancelled;
        const auto start = ShardClock::Clock::now();
        clock.schedule(soon, start + 30ms);
        clock.schedule(later, start + 120ms);
        clock.schedule(cancelled, start + 30ms);
        clock.cancel(cancelled);
        clock.schedule(again, start);
        again.onDue = [&] {
            if (again.calls.size() == 1) {
                clock.schedule(again, ShardClock::Clock::now() + 50ms);
            }
        };
        runFor(io, 300ms);
        QCOMPARE(soon.calls.size(), 1U);
        QVERIFY(soon.calls[0] >= start + 30ms);
        QCOMPARE(later.calls.size(), 1U);
        QVERIFY(later.calls[0] >= start + 120ms);
        QCOMPARE(again.calls.size(), 2U);
        QVERIFY(again.calls[1] - again.calls[0] >= 50ms);
        QVERIFY(cancelled.calls.empty());
    }

    // Two due in the same sweep: the first cancels the second, which is then not called, as a
    // connection ending can take another's deadline with it.
    void cancelledWithinASweepIsNotCalled()
    {
        boost::asio::io_context io(1);
        ShardClock &clock = ShardClock::of(io.get_executor());
        Recorder first;
        Recorder second;
        const auto at = ShardClock::Clock::now();
        clock.schedule(first, at);
        clock.schedule(second, at);
        first.onDue = [&] { clock.cancel(second); };
        second.onDue = [&] { clock.cancel(first); };
        runFor(io, 100ms);
        QCOMPARE(first.calls.size() + second.calls.size(), 1U);
    }

    // Hundreds of thousands due in one sweep, each cancelling and scheduling while it is
    // called: whichever of a pair comes first is served, the other never. How long the sweep
    // takes is shard_clock_bench's to show.
    void manyDueInOneSweep()
    {
        constexpr std::size_t pairs = 100'000;
        boost::asio::io_context io(1);
        ShardClock &clock = ShardClock::of(io.get_executor());
        std::vector<Partner> clients(2 * pairs);
        std::size_t served = 0;
        std::function<void()> serve = [&] {
            if (++served == pairs) {
                io.stop();
            }
        };
        const auto at = ShardClock::Clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            clients[i].clock = &clock;
            clients[i].partner = &clients[i ^ 1U];
            clients[i].served = &serve;
            clock.schedule(clients[i], at);
        }
        io.run_for(60s);
        QCOMPARE(served, pairs);
        for (auto &client : clients) {
            clock.cancel(client);
        }
    }
};

QTEST_GUILESS_MAIN(ShardClockTest)
#include "shard_clock_test.moc"

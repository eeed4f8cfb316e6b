/*
 * Puts load on a relay from a single-threaded epoll loop and reports the cost of a message.
 * Connected pairs each keep a fixed number of sends in flight: an answer to a source frees a slot,
 * which is refilled at once, so the relay's own pace sets the rate. Meters are cumulative counters
 * read through callbacks. One snapshot after the warm-up and one at the end are subtracted and
 * divided by the messages received between them. The round-trip measurement is separate, with one
 * new pair and one send at a time. Failed connections and missing answers end a run with an
 * exception.
 */
#include "relay_load.h"

#include "lean_relay_connection.h"
#include "relay_bench_client.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace zantrel::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto warmUp = 3s;
constexpr auto measured = 10s;
constexpr int latencyWarmUp = 200;
constexpr int latencySends = 5000;
// How long both connections of the latency pair may stay silent before the run is given up, not a
// limit on the whole round trip.
constexpr int answerWithinMs = 10'000;
// Still a finite limit, merely set far above what the load is meant to reach.
constexpr double unlimited = 1e6;

// Frames are told apart by their first bytes instead of being parsed, which keeps the client
// cheap. This relies on the relay writing "type" as the first key; in any other order the frame
// would be tallied as unexpected.
constexpr std::string_view messagePrefix = R"({"type":"relay.message",)";
constexpr std::string_view deliveredPrefix = R"({"type":"relay.delivered",)";

// relay.send frames with ids "s<source>-<number>"; the number is written in place into a
// fixed-width field, so making a frame costs the client next to nothing.
class SendFrames
{
public:
    SendFrames(int source, const std::string &to)
    {
        const std::string id = "s" + std::to_string(source) + '-' + std::string(digits, '0');
        const wire::Json payload{{"qr_code", "0104601234567893215Zantrel" + std::string(60, '7')}};
        m_frame = wire::Json{{"type", "relay.send"}, {"id", id}, {"to", to}, {"payload", payload}}.dump();
        // An offset just past the last digit, not a pointer, so it stays valid when the object is
        // moved into a Source.
        m_counterEnd = m_frame.find(id) + id.size();
    }

    // The reference is to the one internal buffer, which the following call overwrites, so the
    // bytes must be taken before then. Numbers start at 1.
    const std::string &next()
    {
        auto value = ++m_count;
        // Fills the field from the right, zeros included, so no digit of the previous number
        // remains: 42 writes '2', then '4', then eight zeros. The frame's length never changes.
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

// The sending half of a pair; inFlight is the number of frames queued so far less the frames that
// came back on this connection.
struct Source
{
    std::unique_ptr<LeanRelayConnection> connection;
    SendFrames frames;
    int inFlight = 0;
};

// Counts run from the first send, warm-up included; a measured figure comes from the difference
// between two snapshots.
struct Tally
{
    std::uint64_t received = 0;
    std::uint64_t acknowledged = 0;
    std::uint64_t unexpected = 0;
    std::string firstUnexpected;

    // The count passed in is one of this tally's own counters. Only the first unexpected frame is
    // kept, as a copy, because the view belongs to the connection that is reading.
    void note(std::string_view frame, std::string_view expected, std::uint64_t &count)
    {
        if (frame.starts_with(expected)) {
            ++count;
        } else if (unexpected++ == 0) {
            firstUnexpected = frame;
        }
    }
};

// Read and write system calls of a process so far.
std::uint64_t systemCalls(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::uint64_t calls = 0;
    // The file consists of name and number pairs, so two words are read at a time. If it cannot be
    // opened, the loop does not run and the result is 0.
    for (std::string name, value; io >> name >> value;) {
        if (name == "syscr:" || name == "syscw:") {
            calls += std::stoull(value);
        }
    }
    return calls;
}

// Context switches of every thread of a process so far.
std::uint64_t contextSwitches(pid_t pid)
{
    std::uint64_t switches = 0;
    std::error_code error;
    // Walks the threads because the process's own status file gives these counts for its main
    // thread alone. With the error code passed in, a missing process yields an empty walk and 0
    // instead of an exception.
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
                switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    return switches;
}

// A total of some count over processes.
Meter countOf(std::string name, std::vector<pid_t> pids, std::uint64_t (*count)(pid_t))
{
    // The closure owns the process ids, so the meter may outlive the caller's vector.
    return {std::move(name), Meter::Kind::count, [pids = std::move(pids), count] {
                std::uint64_t total = 0;
                for (const pid_t pid : pids) {
                    total += count(pid);
                }
                return static_cast<double>(total);
            }};
}

// Owns an epoll descriptor, hence no copying: two owners would close it twice. Events are
// level-triggered, so a descriptor with input left unread is reported again.
class Poller
{
public:
    Poller()
        : m_fd(epoll_create1(0))
    {
    }
    ~Poller() { ::close(m_fd); }
    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;

    void watch(int fd, std::uint64_t tag, bool writable)
    {
        epoll_event event{};
        event.events = EPOLLIN | (writable ? EPOLLOUT : 0U);
        event.data.u64 = tag;
        // Changing an existing registration comes first, as that is the repeated case in the load
        // loop; it fails for a descriptor not yet watched, which is then added.
        if (epoll_ctl(m_fd, EPOLL_CTL_MOD, fd, &event) != 0 && epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
            throw std::runtime_error("epoll_ctl failed");
        }
    }

    std::vector<epoll_event> wait(int timeoutMs)
    {
        std::vector<epoll_event> events(256);
        const int count = epoll_wait(m_fd, events.data(), static_cast<int>(events.size()), timeoutMs);
        // A timeout gives 0 and an error -1; both become an empty list. Events beyond the 256 that
        // fit are handed out by later calls.
        events.resize(static_cast<std::size_t>(std::max(count, 0)));
        return events;
    }

private:
    int m_fd;
};

// Tops a source up to its window: with a window of 8 and 5 in flight, three frames are queued,
// then flushed together. It also flushes when nothing was added, which moves on bytes left over
// from an earlier call.
void refill(Source &source, int window)
{
    while (source.inFlight < window) {
        source.connection->queueText(source.frames.next());
        ++source.inFlight;
    }
    if (!source.connection->flush()) {
        throw std::runtime_error("a source's connection failed while writing");
    }
}

// The two vectors run in parallel: sources[i] addresses its frames to receivers[i].
struct Pairs
{
    std::vector<Source> sources;
    std::vector<std::unique_ptr<LeanRelayConnection>> receivers;
};

Pairs connectPairs(const Endpoints &endpoints, int count)
{
    Pairs pairs;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto source = std::make_unique<LeanRelayConnection>(endpoints.tls, endpoints.sourcePort);
        pairs.receivers.push_back(std::make_unique<LeanRelayConnection>(endpoints.tls, endpoints.receiverPort));
        // The receiver has to be connected by now, since its uid goes into the source's frames.
        pairs.sources.push_back(Source{std::move(source), SendFrames(i, pairs.receivers.back()->uid())});
    }
    std::cout << count << " pairs connected and registered in " << std::chrono::duration<double>(Clock::now() - start).count() << " s"
              << std::endl;
    return pairs;
}

// What the meters and this client had counted at one moment.
struct Spent
{
    std::uint64_t received = 0;
    std::vector<double> meters;
    double clientCpu = 0;
    Clock::time_point at;

    // The time is taken last, after the meters, which may themselves take a while to read. Both
    // snapshots use the same order, so that delay largely cancels out in the difference.
    static Spent now(const std::vector<Meter> &meters, const Tally &tally)
    {
        Spent spent{tally.received, {}, 0, {}};
        for (const auto &meter : meters) {
            spent.meters.push_back(meter.read());
        }
        spent.clientCpu = cpuSeconds(getpid());
        spent.at = Clock::now();
        return spent;
    }
};

Throughput report(const std::vector<Meter> &meters, const Spent &start, const Spent &end, const Tally &tally)
{
    const auto count = end.received - start.received;
    const double seconds = std::chrono::duration<double>(end.at - start.at).count();
    const double clientCpu = end.clientCpu - start.clientCpu;
    // The divisor is at least 1, so a run that received nothing gives finite figures.
    const auto perMessage = [&](double total) { return total / static_cast<double>(std::max<std::uint64_t>(count, 1)); };
    Throughput result{static_cast<double>(count) / seconds, {}};
    std::printf("received %llu messages in %.1f s after %lld s of warm-up: %.0f messages/s\n", static_cast<unsigned long long>(count),
                seconds, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(warmUp).count()),
                result.messagesPerSecond);
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const double total = end.meters[i] - start.meters[i];
        if (meters[i].kind == Meter::Kind::cpuSeconds) {
            // Seconds become microseconds: 2 s of CPU over 100,000 messages is 20 us a message.
            // Results are appended in the order of the meters, and callers match the two by index.
            result.perMessage.push_back(perMessage(total * 1e6));
            std::printf("%s CPU: %.2f s (%.2f cores), %.2f us a message\n", meters[i].name.c_str(), total, total / seconds,
                        result.perMessage.back());
        } else {
            result.perMessage.push_back(perMessage(total));
            std::printf("%s: %llu, %.3f a message\n", meters[i].name.c_str(), static_cast<unsigned long long>(total),
                        result.perMessage.back());
        }
    }
    std::printf("this client's CPU: %.2f s, %.2f us a message\n", clientCpu, perMessage(clientCpu * 1e6));
    std::printf("in all: %llu received, %llu acknowledged, %llu other frames\n", static_cast<unsigned long long>(tally.received),
                static_cast<unsigned long long>(tally.acknowledged), static_cast<unsigned long long>(tally.unexpected));
    if (tally.unexpected > 0) {
        std::printf("first other frame: %s\n", tally.firstUnexpected.c_str());
    }
    std::fflush(stdout);
    return result;
}

} // namespace

Load loadFromArguments(int argc, char **argv)
{
    Load load;
    if (argc > 1) {
        // Zero pairs is allowed and lets a caller skip the throughput run. The window below is at
        // least 1, because with 0 no source would ever send.
        load.pairs = std::max(0, std::stoi(argv[1]));
    }
    if (argc > 2) {
        load.window = std::max(1, std::stoi(argv[2]));
    }
    std::cout << "rate limit raised for the run: limits.messages_per_second and limits.message_burst " << unlimited << '\n'
              << load.pairs << " pairs, " << load.window << " sends in flight per source" << std::endl;
    return load;
}

wire::Json loadLimits()
{
    return withoutLimitsPerAddress(wire::Json{{"messages_per_second", unlimited}, {"message_burst", unlimited}});
}

Meter cpuOf(std::string name, std::vector<pid_t> pids)
{
    // The kind matters: it makes the report convert seconds to microseconds a message, where plain
    // counts are only divided.
    return {std::move(name), Meter::Kind::cpuSeconds, [pids = std::move(pids)] {
                double seconds = 0;
                for (const pid_t pid : pids) {
                    seconds += cpuSeconds(pid);
                }
                return seconds;
            }};
}

Meter systemCallsOf(std::string name, std::vector<pid_t> pids)
{
    return countOf(std::move(name), std::move(pids), systemCalls);
}

Meter contextSwitchesOf(std::string name, std::vector<pid_t> pids)
{
    return countOf(std::move(name), std::move(pids), contextSwitches);
}

Throughput measureThroughput(const Endpoints &endpoints, const Load &load, const std::vector<Meter> &meters)
{
    Pairs pairs = connectPairs(endpoints, load.pairs);
    Poller poller;
    // Tags: sources 0..n-1, receivers n..2n-1.
    const auto count = static_cast<std::size_t>(load.pairs);
    for (std::size_t i = 0; i < count; ++i) {
        poller.watch(pairs.sources[i].connection->fd(), i, false);
        poller.watch(pairs.receivers[i]->fd(), count + i, false);
    }
    Tally tally;
    for (auto &source : pairs.sources) {
        refill(source, load.window);
    }
    const auto start = Clock::now();
    std::optional<Spent> atStart;
    while (Clock::now() - start < warmUp + measured) {
        if (!atStart && Clock::now() - start >= warmUp) {
            // Taken once, on the first pass after the 3 s warm-up, while the load keeps running;
            // what came earlier is subtracted later.
            atStart = Spent::now(meters, tally);
        }
        // The wait is bounded so that the loop gets back to the clock even when no frame arrives.
        for (const auto &event : poller.wait(100)) {
            const std::size_t tag = event.data.u64;
            // With 4 pairs, tags 0 to 3 are sources and 4 to 7 receivers, so tag 6 is receiver 2.
            if (tag >= count) {
                if (!pairs.receivers[tag - count]->readFrames([&](std::string_view frame) { tally.note(frame, messagePrefix, tally.received); })) {
                    throw std::runtime_error("a receiver's connection ended");
                }
                continue;
            }
            Source &source = pairs.sources[tag];
            const bool open = source.connection->readFrames([&](std::string_view frame) {
                // Whatever frame comes back frees a slot, a refusal too; otherwise each refusal
                // would shrink the window for good until the source stopped sending.
                --source.inFlight;
                tally.note(frame, deliveredPrefix, tally.acknowledged);
            });
            if (!open) {
                throw std::runtime_error("a source's connection ended");
            }
            refill(source, load.window);
            // Writability is asked for only while bytes remain unwritten. A socket with room is
            // always writable, so a standing request would make every wait return at once.
            poller.watch(source.connection->fd(), tag, source.connection->hasUnwritten());
        }
    }
    return report(meters, *atStart, Spent::now(meters, tally), tally);
}

RoundTrip measureRoundTrip(const Endpoints &endpoints)
{
    LeanRelayConnection source(endpoints.tls, endpoints.sourcePort);
    LeanRelayConnection receiver(endpoints.tls, endpoints.receiverPort);
    SendFrames frames(0, receiver.uid());
    Poller poller;
    poller.watch(source.fd(), 0, false);
    poller.watch(receiver.fd(), 1, false);
    std::vector<double> roundTrips;
    int refused = 0;
    std::string firstRefusal;
    for (int i = 0; i < latencyWarmUp + latencySends; ++i) {
        const auto sent = Clock::now();
        source.queueText(frames.next());
        if (!source.flush()) {
            throw std::runtime_error("the latency source failed while writing");
        }
        // Empty means no answer yet, false an answer other than relay.delivered; either value ends
        // the wait for this send.
        std::optional<bool> delivered;
        while (!delivered) {
            const auto events = poller.wait(answerWithinMs);
            if (events.empty()) {
                throw std::runtime_error("a send of the latency pair had no answer");
            }
            for (const auto &event : events) {
                // The receiver's frames are read as well but not examined, so its input does not
                // pile up; only a frame on the source's side settles the send.
                auto &connection = event.data.u64 == 0 ? source : receiver;
                const bool open = connection.readFrames([&](std::string_view frame) {
                    if (event.data.u64 == 0) {
                        delivered = frame.starts_with(deliveredPrefix);
                        if (!*delivered && firstRefusal.empty()) {
                            firstRefusal = frame;
                        }
                    }
                });
                if (!open) {
                    throw std::runtime_error("a latency connection ended");
                }
            }
        }
        if (!*delivered) {
            ++refused;
        } else if (i >= latencyWarmUp) {
            // Refused sends are left out of the times, though they are counted even during the
            // warm-up.
            roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
    }
    if (refused > 0) {
        std::printf("%d sends of the latency pair answered otherwise than relay.delivered, the first: %s\n", refused, firstRefusal.c_str());
    }
    // Also guards the percentile below, where an empty vector would make size() - 1 wrap around.
    if (roundTrips.empty()) {
        throw std::runtime_error("no send of the latency pair was delivered");
    }
    std::sort(roundTrips.begin(), roundTrips.end());
    // The index is cut down to a whole number: with 5,000 times, p50 reads index 2499 (from
    // 2499.5) and p99 index 4949 (from 4949.01).
    const auto at = [&](double share) { return roundTrips[static_cast<std::size_t>(share * static_cast<double>(roundTrips.size() - 1))]; };
    const RoundTrip result{at(0.5), at(0.99)};
    std::printf("acknowledgement round trip, one pair, one send in flight (%zu sends): p50 %.0f us, p99 %.0f us\n", roundTrips.size(),
                result.p50Us, result.p99Us);
    std::fflush(stdout);
    return result;
}

} // namespace zantrel::bench

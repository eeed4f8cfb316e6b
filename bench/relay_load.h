#pragma once

#include "core/wire/json.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The load the throughput benchmarks put on relays: pairs of lean devices, each source
// sending to a receiver of its own over TLS on loopback with a fixed number of sends the relay
// has not yet acknowledged; over a steady stretch the receivers count what arrives and each
// meter's growth is divided by it. Then one pair with one send in flight gives the
// acknowledgement's round trip.
namespace zantrel::bench {

struct Load
{
    int pairs = 100;
    int window = 8;
};

// Where the load's devices connect: sources to one relay port, their receivers to another or
// the same.
struct Endpoints
{
    SSL_CTX *tls; // trusts every relay the devices connect to
    std::uint16_t sourcePort;
    std::uint16_t receiverPort;
};

// A running total that a run divides by the messages it counted.
struct Meter
{
    enum class Kind { cpuSeconds, count };
    std::string name;
    Kind kind;
    std::function<double()> read;
};

// What one steady stretch gave: messages per second and each meter's share of a message
// (CPU in microseconds), in the meters' order.
struct Throughput
{
    double messagesPerSecond = 0;
    std::vector<double> perMessage;
};

struct RoundTrip
{
    double p50Us = 0;
    double p99Us = 0;
};

// [pairs] [sends in flight] from the command line, said on stdout with the limits below.
// The limits that let the load through: the rate limit raised (the default 50 per second per
// connection would be the whole result) and the per-address limits lifted.
[[nodiscard]] Load loadFromArguments(int argc, char **argv);
[[nodiscard]] wire::Json loadLimits();

// The CPU time of these processes together.
[[nodiscard]] Meter cpuOf(std::string name, std::vector<pid_t> pids);
// Their read and write system calls together.
[[nodiscard]] Meter systemCallsOf(std::string name, std::vector<pid_t> pids);
// Their threads' context switches together, voluntary or not.
[[nodiscard]] Meter contextSwitchesOf(std::string name, std::vector<pid_t> pids);

// Connects the pairs, keeps the sends in flight through a warm-up and a measured stretch, and
// reports on stdout.
Throughput measureThroughput(const Endpoints &endpoints, const Load &load, const std::vector<Meter> &meters);
// One pair, one send in flight; reported on stdout.
RoundTrip measureRoundTrip(const Endpoints &endpoints);

} // namespace zantrel::bench

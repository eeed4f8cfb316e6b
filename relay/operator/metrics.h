#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zantrel::relayserver {

// What the relay has done since it started, for operators. Safe to count from any thread.
class RelayMetrics
{
public:
    std::atomic<std::uint64_t> messagesRelayed = 0;
    std::atomic<std::uint64_t> registrations = 0;
    std::atomic<std::uint64_t> refusedConnections = 0;
    std::atomic<std::uint64_t> evictedHandshakes = 0;
    // Registry lookups and writes that failed (PostgreSQL or the SQLite file).
    std::atomic<std::uint64_t> registryErrors = 0;
    // Between the nodes of a cluster.
    std::atomic<std::uint64_t> messagesToNodes = 0;
    std::atomic<std::uint64_t> messagesFromNodes = 0;
    std::atomic<std::uint64_t> natsReconnects = 0;

    void countError(std::string_view code);

    // The Prometheus text format, with the gauges the caller reads at this moment.
    [[nodiscard]] std::string exposition(std::size_t openConnections, std::size_t authenticatedDevices) const;

private:
    mutable std::mutex m_mutex;
    // Keyed by the relay's own error codes, never by anything a peer sent, so it stays small.
    std::map<std::string, std::uint64_t, std::less<>> m_errors;
};

} // namespace zantrel::relayserver

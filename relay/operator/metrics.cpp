/*
 * Counts what the relay does and writes it out as Prometheus text. Most counters are public
 * atomics raised directly by other code, while the errors by code sit in a map behind m_mutex that
 * countError fills. exposition reads the values one after another, so its text is no snapshot of a
 * single instant: a counter may move between two lines.
 */
#include "operator/metrics.h"

#include "core/wire/protocol.h"

namespace zantrel::relayserver {

namespace {

// Writes the two lines that describe a metric. They must come before its samples and carry the
// very same name, or the type and help do not apply to them.
void family(std::string &text, std::string_view name, std::string_view type, std::string_view help)
{
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Writes a sample without labels; the errors by code need a label and are written out in
// exposition itself.
void sample(std::string &text, std::string_view name, std::uint64_t value)
{
    text.append(name).append(" ").append(std::to_string(value)).append("\n");
}

} // namespace

void RelayMetrics::countError(std::string_view code)
{
    const std::lock_guard lock(m_mutex);
    // The map's std::less<> compares a string_view with the stored strings directly, so a
    // std::string is made only when a code turns up for the first time.
    const auto found = m_errors.find(code);
    if (found != m_errors.end()) {
        ++found->second;
    } else {
        m_errors.emplace(code, 1);
    }
}

// The two gauges come in as arguments because nothing in this class keeps track of them.
std::string RelayMetrics::exposition(std::size_t openConnections, std::size_t authenticatedDevices) const
{
    std::string text;
    family(text, "zantrel_relay_open_connections", "gauge", "Connections open now, authenticated or not.");
    sample(text, "zantrel_relay_open_connections", openConnections);
    family(text, "zantrel_relay_authenticated_devices", "gauge", "Devices with an authenticated connection now.");
    sample(text, "zantrel_relay_authenticated_devices", authenticatedDevices);
    family(text, "zantrel_relay_messages_relayed_total", "counter", "Messages written to the receiver's connection.");
    sample(text, "zantrel_relay_messages_relayed_total", messagesRelayed.load());
    family(text, "zantrel_relay_registrations_total", "counter", "Devices registered.");
    sample(text, "zantrel_relay_registrations_total", registrations.load());
    family(text, "zantrel_relay_refused_connections_total", "counter",
           "Connections turned away: over the connection limit or not a WebSocket upgrade on the relay path.");
    sample(text, "zantrel_relay_refused_connections_total", refusedConnections.load());
    family(text, "zantrel_relay_evicted_handshakes_total", "counter",
           "Connections still in their handshake ended to make room for newer ones.");
    sample(text, "zantrel_relay_evicted_handshakes_total", evictedHandshakes.load());
    family(text, "zantrel_relay_registry_errors_total", "counter", "Registry lookups and writes that failed.");
    sample(text, "zantrel_relay_registry_errors_total", registryErrors.load());
    family(text, "zantrel_relay_node_messages_sent_total", "counter", "Messages handed to other relay nodes for their devices.");
    sample(text, "zantrel_relay_node_messages_sent_total", messagesToNodes.load());
    family(text, "zantrel_relay_node_messages_received_total", "counter", "Messages other relay nodes handed here for this node's devices.");
    sample(text, "zantrel_relay_node_messages_received_total", messagesFromNodes.load());
    family(text, "zantrel_relay_nats_reconnects_total", "counter", "Times the connection to NATS was made again after a loss.");
    sample(text, "zantrel_relay_nats_reconnects_total", natsReconnects.load());
    family(text, "zantrel_relay_errors_total", "counter", "relay.error frames sent to devices, by code.");
    // Locked only for the map: the atomics above need no lock, and countError waits no longer than
    // this last loop takes. Before the first error the metric has its description and no samples.
    const std::lock_guard lock(m_mutex);
    for (const auto &[code, count] : m_errors) {
        // The code goes into the label unescaped, so codes must be free of quotes, backslashes and
        // line breaks.
        text.append("zantrel_relay_errors_total{code=\"").append(code).append("\"} ").append(std::to_string(count)).append("\n");
    }
    return text;
}

} // namespace zantrel::relayserver

#pragma once

#include "device_store.h"
#include "live_connections.h"
#include "metrics.h"
#include "relay_config.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zantrel::relayserver {

// What every connection shares. Outlives the io_context that runs the connections.
struct RelayContext
{
    RelayContext(const RelayConfig &relayConfig, DeviceStore &deviceStore)
        : config(relayConfig)
        , store(deviceStore)
    {
    }

    const RelayConfig &config;
    DeviceStore &store;
    LiveConnections live;
    RelayMetrics metrics;
    std::atomic<std::size_t> openConnections = 0;
    std::atomic<std::uint64_t> connectionCount = 0;
};

} // namespace zantrel::relayserver

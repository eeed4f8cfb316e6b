/*
 * Ties the configuration and device store, both owned elsewhere, to the directory, router, limits
 * and counters built here.
 */
#pragma once

#include "limits/connection_admission.h"
#include "store/device_store.h"
#include "routing/device_directory.h"
#include "operator/metrics.h"
#include "limits/registration_limits.h"
#include "operator/relay_config.h"
#include "routing/router.h"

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
        , admission(config.limits)
        , registrations(config.limits)
    {
    }

    // Held by reference, so the caller's object must outlive this one. The constructor reads
    // config.limits, which needs this member declared before the two limiters.
    const RelayConfig &config;
    DeviceStore &store;
    DeviceDirectory directory;
    // Members are built in declaration order, so the directory must stay above the router.
    Router router{directory};
    ConnectionAdmission admission;
    RegistrationLimits registrations;
    RelayMetrics metrics;
    std::atomic<std::size_t> openConnections = 0;
    std::atomic<std::uint64_t> connectionCount = 0;
};

} // namespace zantrel::relayserver

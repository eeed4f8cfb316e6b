#pragma once

#include "cluster/nats_flusher.h"
#include "routing/device_directory.h"

#include <nats/nats.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zantrel::relayserver {

// Which devices this node holds since when, as the other nodes hear it. Holding a device is
// subscribing to its subject and claiming it on every node; a node that hears a claim no
// older than its own hold lets the device go and closes its connection there, and one that
// hears an older claim says its own again. Safe to call from any thread; the claims'
// callback runs on nats.c's thread.
class DeviceClaims
{
public:
    // `claimer`: this node's name in its claims, its reply prefix.
    DeviceClaims(DeviceDirectory &directory, std::string claimer);
    DeviceClaims(const DeviceClaims &) = delete;
    DeviceClaims &operator=(const DeviceClaims &) = delete;

    // Hears the other nodes' claims; `onDeviceMessage` with `closure` takes what comes on
    // the subjects of the devices held here.
    [[nodiscard]] natsStatus start(natsConnection *nats, NatsFlusher &flusher, natsMsgHandler onDeviceMessage, void *closure);
    void hold(std::string_view uid);
    // Only when no connection here took the device meanwhile.
    void release(std::string_view uid);
    // Claims made while NATS was away reached nobody, and others' missed this node: each node
    // says again what it holds since when, and the older connection of a device goes.
    void claimAgain();
    // Lets every subscription go.
    void stop();

private:
    struct Hold
    {
        natsSubscription *subscription = nullptr;
        // When this node took the device, in nanoseconds of the system clock.
        std::int64_t since = 0;
    };

    static void onClaim(natsConnection *, natsSubscription *, natsMsg *message, void *self);
    void claim(std::string_view uid, std::int64_t since);

    DeviceDirectory &m_directory;
    const std::string m_claimer;
    std::mutex m_mutex;
    natsConnection *m_nats = nullptr;
    NatsFlusher *m_flusher = nullptr;
    natsMsgHandler m_onDeviceMessage = nullptr;
    void *m_closure = nullptr;
    natsSubscription *m_claims = nullptr;
    std::unordered_map<std::string, Hold> m_holds;
};

} // namespace zantrel::relayserver

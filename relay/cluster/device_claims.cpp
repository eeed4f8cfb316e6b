/*
 * Settles between nodes who holds a device by comparing the times at which they took it. hold()
 * enters the device with a queue subscription and publishes a claim, onClaim() weighs another
 * node's claim against the entry here, and release() and stop() take entries out. Callers and the
 * NATS callback share the map under m_mutex. start() comes first, as it supplies the connection
 * and the flusher that holds and claims go through.
 */
#include "cluster/device_claims.h"

#include "cluster/node_messages.h"
#include "frames/device_uid.h"
#include "operator/relay_log.h"
#include "transport/websocket_frames.h"

#include <chrono>
#include <memory>

namespace zantrel::relayserver {

namespace {

std::int64_t nowNanoseconds()
{
    // Wall time, because other nodes compare it with their own; a steady clock's zero point means
    // nothing on another machine.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

DeviceClaims::DeviceClaims(DeviceDirectory &directory, std::string claimer)
    : m_directory(directory)
    , m_claimer(std::move(claimer))
{
}

natsStatus DeviceClaims::start(natsConnection *nats, NatsFlusher &flusher, natsMsgHandler onDeviceMessage, void *closure)
{
    const std::lock_guard lock(m_mutex);
    m_nats = nats;
    m_flusher = &flusher;
    m_onDeviceMessage = onDeviceMessage;
    m_closure = closure;
    // The fields above are set first, since a claim may be heard on the NATS thread as soon as
    // this returns.
    const natsStatus status = natsConnection_Subscribe(&m_claims, nats, subjects::claims, &DeviceClaims::onClaim, this);
    if (status == NATS_OK) {
        // A claim dropped would leave a device two connections.
        natsSubscription_SetPendingLimits(m_claims, -1, -1);
    }
    return status;
}

void DeviceClaims::hold(std::string_view uid)
{
    if (!isIssuedUid(uid)) {
        return;
    }
    const std::int64_t since = nowNanoseconds();
    {
        const std::lock_guard lock(m_mutex);
        Hold &hold = m_holds[std::string(uid)];
        // Renewed even for a device already held. Held since 100 and taken again at 300, it now
        // wins over a claim of 200 from elsewhere, and the subscription is kept.
        hold.since = since;
        if (hold.subscription == nullptr) {
            std::string subject;
            writeDeviceSubject(subject, uid);
            if (natsConnection_QueueSubscribe(&hold.subscription, m_nats, subject.c_str(), subjects::holdersGroup, m_onDeviceMessage, m_closure)
                == NATS_OK) {
                natsSubscription_SetPendingLimits(hold.subscription, -1, -1);
            } else {
                // The entry stays without a subscription, so the next hold() of this device tries
                // again.
                hold.subscription = nullptr;
                logLine(LogLevel::error, "cannot subscribe to " + subject + ": " + nats_GetLastError(nullptr));
            }
        }
    }
    // After the subscription, on the same connection: the server knows of this holder before
    // another node hears the claim and drops its own.
    claim(uid, since);
}

void DeviceClaims::claim(std::string_view uid, std::int64_t since)
{
    m_flusher->publish(subjects::claims, encodeClaim(uid, m_claimer, since));
}

void DeviceClaims::claimAgain()
{
    const std::lock_guard lock(m_mutex);
    for (const auto &[uid, hold] : m_holds) {
        // The stored time and not the present one, or a reconnect would make an old hold look like
        // the newest.
        claim(uid, hold.since);
    }
}

// Under the same lock as hold(), so a connection that took the device meanwhile is seen.
void DeviceClaims::release(std::string_view uid)
{
    const std::lock_guard lock(m_mutex);
    if (m_directory.locate(uid)) {
        return;
    }
    const auto it = m_holds.find(std::string(uid));
    if (it == m_holds.end()) {
        return;
    }
    endSubscription(it->second.subscription);
    m_holds.erase(it);
}

// Another node took a device: the connection here goes, unless it came after that node's.
void DeviceClaims::onClaim(natsConnection *, natsSubscription *, natsMsg *message, void *self)
{
    auto &claims = *static_cast<DeviceClaims *>(self);
    const auto claim = readClaim(natsMessageData(message));
    std::shared_ptr<DeviceLine> older;
    if (claim && claim->claimer != claims.m_claimer) {
        const std::lock_guard lock(claims.m_mutex);
        const auto it = claims.m_holds.find(std::string(claim->uid));
        // Held since 100, a claim of 250 takes the device away. Held since 300, the same claim is
        // answered with 300, and the other node gives way by this same test.
        if (it != claims.m_holds.end() && it->second.since <= claim->since) {
            endSubscription(it->second.subscription);
            claims.m_holds.erase(it);
            older = claims.m_directory.take(claim->uid);
        } else if (it != claims.m_holds.end()) {
            // That node missed this one's claim (NATS was away from it): it hears it now.
            claims.claim(claim->uid, it->second.since);
        }
    }
    natsMsg_Destroy(message);
    // Closed with m_mutex free, so that a release() set off by it could take the lock.
    if (older) {
        older->close(websocket::closeCode::policyViolation, "replaced by a newer connection");
    }
}

void DeviceClaims::stop()
{
    endSubscription(m_claims);
    const std::lock_guard lock(m_mutex); // a claim's callback may be running
    for (auto &[uid, hold] : m_holds) {
        endSubscription(hold.subscription);
    }
    // A callback that waited for the lock finds no entry, and so no ended subscription.
    m_holds.clear();
}

} // namespace zantrel::relayserver

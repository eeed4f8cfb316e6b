#pragma once

#include "operator/relay_config.h"

#include <nats/nats.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zantrel::relayserver {

class NatsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A node's connection to the NATS servers of its cluster. Made at once, even when no server
// answers yet; from then on it connects and reconnects by itself for as long as it lives,
// and nats.c subscribes again to every subject after each reconnect.
class NatsConnection
{
public:
    struct Events
    {
        // On a thread of nats.c's; each may be empty.
        std::function<void()> connected;
        std::function<void()> lost;
        std::function<void()> reconnected;
    };

    NatsConnection(const ClusterConfig &cluster, Events events);
    // The process's only connection: it stops nats.c's threads too. Subscriptions go first.
    ~NatsConnection();
    NatsConnection(const NatsConnection &) = delete;
    NatsConnection &operator=(const NatsConnection &) = delete;

    [[nodiscard]] natsConnection *get() const noexcept { return m_connection; }
    // Whether messages published now reach the servers rather than the reconnect buffer.
    [[nodiscard]] bool isConnected() const noexcept { return m_connected.load(std::memory_order_relaxed); }

    // One attempt within `timeoutMs`, for --check-config --connect: the server reached, or
    // NatsError saying why none was.
    static std::string reach(const ClusterConfig &cluster, int timeoutMs);

private:
    static void onConnected(natsConnection *, void *self);
    static void onLost(natsConnection *, void *self);
    static void onReconnected(natsConnection *, void *self);

    Events m_events;
    std::atomic<bool> m_connected = false;
    natsConnection *m_connection = nullptr;
};

// What a message from NATS carries; valid as long as the message.
[[nodiscard]] std::string_view natsMessageData(natsMsg *message);
// Lets a subscription go, if there is one: the server stops sending its messages here.
void endSubscription(natsSubscription *subscription);

} // namespace zantrel::relayserver

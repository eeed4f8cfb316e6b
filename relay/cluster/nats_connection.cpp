#include "cluster/nats_connection.h"

#include <memory>
#include <vector>

namespace zantrel::relayserver {

namespace {

void check(natsStatus status, const char *what)
{
    if (status != NATS_OK) {
        const char *detail = nats_GetLastError(nullptr);
        throw NatsError(std::string(what) + ": " + (detail != nullptr && *detail != '\0' ? detail : natsStatus_GetText(status)));
    }
}

struct OptionsDeleter
{
    void operator()(natsOptions *options) const { natsOptions_Destroy(options); }
};
using Options = std::unique_ptr<natsOptions, OptionsDeleter>;

// What every connection of a node shares: its servers, its name and how it proves itself.
Options commonOptions(const ClusterConfig &cluster)
{
    check(nats_Open(-1), "cannot start the NATS client");
    natsOptions *raw = nullptr;
    check(natsOptions_Create(&raw), "cannot make NATS options");
    Options options(raw);
    std::vector<const char *> urls;
    for (const auto &url : cluster.natsUrls) {
        urls.push_back(url.c_str());
    }
    check(natsOptions_SetServers(raw, urls.data(), static_cast<int>(urls.size())), "NATS URLs");
    check(natsOptions_SetName(raw, ("zantrel-relay " + cluster.node).c_str()), "NATS client name");
    if (cluster.natsCredentialsFile) {
        check(natsOptions_SetUserCredentialsFromFiles(raw, cluster.natsCredentialsFile->c_str(), nullptr), "NATS credentials file");
    }
    if (cluster.natsTlsCaFile) {
        check(natsOptions_LoadCATrustedCertificates(raw, cluster.natsTlsCaFile->c_str()), "NATS CA file");
    }
    check(natsOptions_SetTimeout(raw, 2000), "NATS connect timeout");
    // A node never hears its own messages: it delivers to its own devices without NATS.
    check(natsOptions_SetNoEcho(raw, true), "NATS no echo");
    return options;
}

} // namespace

NatsConnection::NatsConnection(const ClusterConfig &cluster, Events events)
    : m_events(std::move(events))
{
    const Options options = commonOptions(cluster);
    natsOptions *raw = options.get();
    check(natsOptions_SetMaxReconnect(raw, -1), "NATS reconnects");
    check(natsOptions_SetReconnectWait(raw, 500), "NATS reconnect wait");
    // A server that stopped answering without closing the socket is left within seconds.
    check(natsOptions_SetPingInterval(raw, 2000), "NATS ping interval");
    check(natsOptions_SetMaxPingsOut(raw, 2), "NATS pings");
    // No publishing into a buffer while NATS is away: a message sent on after a reconnect,
    // minutes late, after its sender heard it may be lost, is worse than a refusal now.
    check(natsOptions_SetReconnectBufSize(raw, 1), "NATS reconnect buffer");
    // One thread delivers for every subscription: a node subscribes once per device.
    check(natsOptions_UseGlobalMessageDelivery(raw, true), "NATS message delivery");
    check(natsOptions_SetDisconnectedCB(raw, &NatsConnection::onLost, this), "NATS callbacks");
    check(natsOptions_SetReconnectedCB(raw, &NatsConnection::onReconnected, this), "NATS callbacks");
    check(natsOptions_SetRetryOnFailedConnect(raw, true, &NatsConnection::onConnected, this), "NATS connect retries");
    const natsStatus status = natsConnection_Connect(&m_connection, raw);
    if (status == NATS_OK) {
        m_connected = true;
    } else if (status != NATS_NOT_YET_CONNECTED) {
        check(status, "cannot connect to NATS");
    }
}

NatsConnection::~NatsConnection()
{
    natsConnection_Close(m_connection);
    natsConnection_Destroy(m_connection);
    // nats.c calls back on threads of its own until they are stopped; after this nothing of
    // the connection runs any more.
    nats_CloseAndWait(5000);
}

std::string NatsConnection::reach(const ClusterConfig &cluster, int timeoutMs)
{
    const Options options = commonOptions(cluster);
    check(natsOptions_SetTimeout(options.get(), timeoutMs), "NATS connect timeout");
    natsConnection *connection = nullptr;
    check(natsConnection_Connect(&connection, options.get()), "cannot connect to NATS");
    char url[256] = {};
    natsConnection_GetConnectedUrl(connection, url, sizeof url);
    natsConnection_Destroy(connection);
    return url;
}

void NatsConnection::onConnected(natsConnection *, void *self)
{
    auto &connection = *static_cast<NatsConnection *>(self);
    connection.m_connected = true;
    if (connection.m_events.connected) {
        connection.m_events.connected();
    }
}

void NatsConnection::onLost(natsConnection *, void *self)
{
    auto &connection = *static_cast<NatsConnection *>(self);
    connection.m_connected = false;
    if (connection.m_events.lost) {
        connection.m_events.lost();
    }
}

void NatsConnection::onReconnected(natsConnection *, void *self)
{
    auto &connection = *static_cast<NatsConnection *>(self);
    connection.m_connected = true;
    if (connection.m_events.reconnected) {
        connection.m_events.reconnected();
    }
}

std::string_view natsMessageData(natsMsg *message)
{
    const char *data = natsMsg_GetData(message);
    return data == nullptr ? std::string_view{} : std::string_view(data, static_cast<std::size_t>(natsMsg_GetDataLength(message)));
}

void endSubscription(natsSubscription *subscription)
{
    if (subscription != nullptr) {
        natsSubscription_Unsubscribe(subscription);
        natsSubscription_Destroy(subscription);
    }
}

} // namespace zantrel::relayserver

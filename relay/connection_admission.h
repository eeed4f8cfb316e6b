#pragma once

#include "relay_config.h"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zantrel::relayserver {

// Which new connections may open, decided before any TLS work: connections that have not
// finished the relay handshake keep within their own share of the connection limit and a
// cap per address, so one address cannot fill the relay and devices that authenticate
// always find room. Safe to call from any thread.
class ConnectionAdmission
{
public:
    explicit ConnectionAdmission(const RelayLimits &limits);

    enum class Verdict { admitted, relayFull, unauthenticatedFull, addressFull };
    // On `admitted` the caller holds one unauthenticated place of `address` until it calls
    // authenticated() or leave().
    [[nodiscard]] Verdict admit(const boost::asio::ip::address &address, std::size_t openConnections);
    void authenticated(const boost::asio::ip::address &address);
    void leave(const boost::asio::ip::address &address, bool wasAuthenticated);

private:
    void release(const boost::asio::ip::address &address);

    const RelayLimits &m_limits;
    std::mutex m_mutex;
    std::size_t m_unauthenticated = 0;
    std::unordered_map<std::string, std::size_t> m_perAddress;
};

// The key under which an address is counted: an IPv4 address as it is, an IPv6 address by
// its /64 network, which one subscriber usually holds whole.
[[nodiscard]] std::string addressKey(const boost::asio::ip::address &address);

} // namespace zantrel::relayserver

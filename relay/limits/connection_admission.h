#pragma once

#include "operator/relay_config.h"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zantrel::relayserver {

// Which new connections may open, decided before any TLS work. Connections that have not
// finished the relay handshake share a pool, their part of the connection limit, so devices
// that authenticated always find room. A newcomer is never turned away for want of room in
// the pool: it takes the place of the oldest connection still in its handshake, so sockets
// held open in silence cannot keep a returning device out. One address holds at most its cap
// of the pool (an IPv4 address; an IPv6 /64, and four times that for its /48), never more
// than a quarter of it; a newcomer from an address at its cap takes the place of that
// address's oldest. Safe to call from any thread.
class ConnectionAdmission
{
public:
    // A connection in its handshake, which the pool ends to make room.
    class Handshaking
    {
    public:
        // Called on the admitting thread, after its place went to a newer connection.
        virtual void evict() = 0;

    protected:
        ~Handshaking() = default;
    };

    // One connection's place in the pool.
    using Place = std::uint64_t;

    explicit ConnectionAdmission(const RelayLimits &limits);

    // A place for a connection from `address`, taking the oldest one's where there is no
    // room; none when the relay has its limit of open connections.
    [[nodiscard]] std::optional<Place> admit(const boost::asio::ip::address &address, std::size_t openConnections);
    // The connection holding `place`, to be evicted when a newer one needs it. False when
    // the place went to a newer connection already: the caller ends this one.
    [[nodiscard]] bool hold(Place place, std::weak_ptr<Handshaking> connection);
    // The connection authenticated or ended: its place is free. Nothing when it was evicted.
    void release(Place place);

private:
    struct Held
    {
        std::weak_ptr<Handshaking> connection;
        std::vector<std::string> groups;
    };

    // The cap of an address's groups: 0 the address itself, 1 its network.
    [[nodiscard]] std::size_t capOf(std::size_t group) const;
    std::weak_ptr<Handshaking> remove(Place place);

    const RelayLimits &m_limits;
    std::mutex m_mutex;
    Place m_lastPlace = 0;
    // Places in the order given, so the oldest is first; and each address group's places.
    std::map<Place, Held> m_pool;
    std::unordered_map<std::string, std::set<Place>> m_groups;
};

// The key under which an address is counted: an IPv4 address as it is, an IPv6 address by
// its /64 network, which one subscriber usually holds whole.
[[nodiscard]] std::string addressKey(const boost::asio::ip::address &address);

} // namespace zantrel::relayserver

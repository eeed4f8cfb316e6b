/*
 * Keeps a pool of unfinished handshakes ordered by age and an index of the same places by address
 * group, both changed together under one mutex. A connection gets a place from admit, attaches
 * itself with hold and gives the place up with release. A newer admit may take the place at any
 * point between those calls, so hold reports the loss and release tolerates it.
 */
#include "limits/connection_admission.h"

#include <algorithm>

namespace zantrel::relayserver {

namespace {

// A /48 is a site, which may hold many subscribers' /64s.
constexpr std::size_t networkShareOfAddresses = 4;

// The length suffix keeps the two kinds of key apart: a /64 whose fourth group is zero has the
// same address text as its /48.
std::string ipv6Prefix(boost::asio::ip::address_v6::bytes_type bytes, std::size_t prefixBytes)
{
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(prefixBytes), bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + '/' + std::to_string(prefixBytes * 8);
}

// The groups an address is counted in, the address's own first: an IPv4 address; an IPv6
// /64 and its /48.
std::vector<std::string> groupsOf(const boost::asio::ip::address &address)
{
    std::vector<std::string> groups{addressKey(address)};
    if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
        groups.push_back(ipv6Prefix(address.to_v6().to_bytes(), 6));
    }
    return groups;
}

} // namespace

std::string addressKey(const boost::asio::ip::address &address)
{
    if (address.is_v4()) {
        return address.to_string();
    }
    const auto v6 = address.to_v6();
    // Mapped addresses all have the same first 8 bytes, so by /64 the whole of IPv4 would count as
    // one address.
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    return ipv6Prefix(v6.to_bytes(), 8);
}

ConnectionAdmission::ConnectionAdmission(const RelayLimits &limits)
    : m_limits(limits)
{
}

std::size_t ConnectionAdmission::capOf(std::size_t group) const
{
    // At least 1, since std::clamp needs its upper bound no lower than its lower one. With a pool
    // of 1000 the quarter is 250: a per-address cap of 20 gives its /48 80, a cap of 100 gives it
    // 250, not 400.
    const std::size_t quarter = std::max<std::size_t>(1, m_limits.maxUnauthenticatedConnections / 4);
    const std::size_t perAddress = std::clamp<std::size_t>(m_limits.maxUnauthenticatedPerAddress, 1, quarter);
    return group == 0 ? perAddress : std::min(perAddress * networkShareOfAddresses, quarter);
}

std::optional<ConnectionAdmission::Place> ConnectionAdmission::admit(const boost::asio::ip::address &address, std::size_t openConnections)
{
    if (openConnections >= m_limits.maxConnections) {
        return std::nullopt;
    }
    auto groups = groupsOf(address);
    std::vector<std::weak_ptr<Handshaking>> evicted;
    Place place = 0;
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const auto group = m_groups.find(groups[i]);
            // Caps are at least 1, so a group at its cap has an oldest place to remove. The
            // address's own group goes first: a place freed there also leaves the /48, which may
            // then need no eviction.
            if (group != m_groups.end() && group->second.size() >= capOf(i)) {
                evicted.push_back(remove(*group->second.begin()));
            }
        }
        // Checked after the groups, as a place freed there may already have made room.
        if (!m_pool.empty() && m_pool.size() >= m_limits.maxUnauthenticatedConnections) {
            evicted.push_back(remove(m_pool.begin()->first));
        }
        // Places only grow, which is what makes the first entry of the map and of each set the
        // oldest.
        place = ++m_lastPlace;
        for (const auto &group : groups) {
            m_groups[group].insert(place);
        }
        m_pool.emplace(place, Held{{}, std::move(groups)});
    }
    // Outside the lock: an eviction reaches into the connection's own thread.
    for (const auto &connection : evicted) {
        if (const auto handshaking = connection.lock()) {
            handshaking->evict();
        }
    }
    return place;
}

bool ConnectionAdmission::hold(Place place, std::weak_ptr<Handshaking> connection)
{
    const std::lock_guard lock(m_mutex);
    const auto held = m_pool.find(place);
    // Evicted before it was attached, when admit had no connection to call; this result is how it
    // finds out.
    if (held == m_pool.end()) {
        return false;
    }
    held->second.connection = std::move(connection);
    return true;
}

void ConnectionAdmission::release(Place place)
{
    const std::lock_guard lock(m_mutex);
    remove(place);
}

// Frees the place; its connection, if it has one yet, is the caller's to end.
std::weak_ptr<ConnectionAdmission::Handshaking> ConnectionAdmission::remove(Place place)
{
    // Callers hold m_mutex. An unknown place is normal here: its connection was evicted earlier
    // and is now being released.
    const auto held = m_pool.find(place);
    if (held == m_pool.end()) {
        return {};
    }
    for (const auto &key : held->second.groups) {
        const auto group = m_groups.find(key);
        group->second.erase(place);
        if (group->second.empty()) {
            m_groups.erase(group);
        }
    }
    auto connection = std::move(held->second.connection);
    m_pool.erase(held);
    return connection;
}

} // namespace zantrel::relayserver

/*
 * Counts the connections that have not authenticated yet, in total and per address key, and
 * refuses new ones at the limits. admit() takes a place in both counts under one lock;
 * authenticated() or leave() gives it back through release(), which must see the same address to
 * find the same key.
 */
#include "connection_admission.h"

namespace zantrel::relayserver {

std::string addressKey(const boost::asio::ip::address &address)
{
    if (address.is_v4()) {
        return address.to_string();
    }
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    // Clearing bytes 8 to 15 leaves the first 64 bits, so addresses that differ just in their
    // lower half share one count.
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionAdmission::ConnectionAdmission(const RelayLimits &limits)
    : m_limits(limits)
{
}

ConnectionAdmission::Verdict ConnectionAdmission::admit(const boost::asio::ip::address &address, std::size_t openConnections)
{
    if (openConnections >= m_limits.maxConnections) {
        return Verdict::relayFull;
    }
    const std::lock_guard lock(m_mutex);
    if (m_unauthenticated >= m_limits.maxUnauthenticatedConnections) {
        return Verdict::unauthenticatedFull;
    }
    auto &count = m_perAddress[addressKey(address)];
    // With a cap of 3, counts 0, 1 and 2 let a connection in and the fourth is refused.
    if (count >= m_limits.maxUnauthenticatedPerAddress) {
        return Verdict::addressFull;
    }
    ++count;
    ++m_unauthenticated;
    return Verdict::admitted;
}

void ConnectionAdmission::authenticated(const boost::asio::ip::address &address)
{
    release(address);
}

void ConnectionAdmission::leave(const boost::asio::ip::address &address, bool wasAuthenticated)
{
    // An authenticated connection gave its place back in authenticated(); releasing again here
    // would take a place another connection holds, or wrap the unsigned total below zero.
    if (!wasAuthenticated) {
        release(address);
    }
}

void ConnectionAdmission::release(const boost::asio::ip::address &address)
{
    const std::lock_guard lock(m_mutex);
    --m_unauthenticated;
    const auto it = m_perAddress.find(addressKey(address));
    // Erasing at zero keeps the map from growing with every address that ever connected.
    if (it != m_perAddress.end() && --it->second == 0) {
        m_perAddress.erase(it);
    }
}

} // namespace zantrel::relayserver

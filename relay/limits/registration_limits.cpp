/*
 * Charges each registration to its address's bucket and then to the relay's, all under one lock,
 * and drops address buckets that have refilled.
 */
#include "limits/registration_limits.h"

#include "limits/connection_admission.h"

#include <algorithm>

namespace zantrel::relayserver {

namespace {

constexpr double secondsPerMinute = 60;

} // namespace

RegistrationLimits::RegistrationLimits(const RelayLimits &limits)
    : m_limits(limits)
    , m_relay(limits.registrationsPerSecond, limits.registrationBurst, TokenBucket::Clock::now())
{
}

std::optional<RegistrationLimits::Refusal> RegistrationLimits::admit(const boost::asio::ip::address &address, TokenBucket::Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    if (m_perAddress.size() >= m_sweepAt) {
        forgetRefilled(now);
    }
    // Arguments are used only for an address not yet in the table; a known one keeps its bucket
    // and its spent tokens.
    auto [bucket, added] = m_perAddress.try_emplace(
        addressKey(address), m_limits.registrationsPerMinutePerAddress / secondsPerMinute, m_limits.registrationBurstPerAddress, now);
    if (!bucket->second.tryTake(now)) {
        return Refusal::tooManyFromAddress;
    }
    // Asked second, so an address over its own limit takes nothing from the shared bucket.
    if (!m_relay.tryTake(now)) {
        return Refusal::tooManyOverall;
    }
    return std::nullopt;
}

void RegistrationLimits::forgetRefilled(TokenBucket::Clock::time_point now)
{
    std::erase_if(m_perAddress, [now](auto &entry) { return entry.second.isFull(now); });
    // With 3000 buckets left the next sweep waits for 6000; with 100, for 1024.
    m_sweepAt = std::max<std::size_t>(1024, 2 * m_perAddress.size());
}

} // namespace zantrel::relayserver

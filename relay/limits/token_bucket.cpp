/*
 * Computes refills on demand from the time since the last take, so no timer is needed.
 */
#include "limits/token_bucket.h"

#include <algorithm>

namespace zantrel::relayserver {

TokenBucket::TokenBucket(double perSecond, double burst, Clock::time_point now)
    : m_perSecond(perSecond)
    , m_burst(burst)
    , m_tokens(burst)
    , m_last(now)
{
}

double TokenBucket::tokensAt(Clock::time_point now) const
{
    // An earlier time would make the elapsed time negative and take tokens away.
    if (now <= m_last) {
        return m_tokens;
    }
    const std::chrono::duration<double> elapsed = now - m_last;
    return std::min(m_burst, m_tokens + elapsed.count() * m_perSecond);
}

bool TokenBucket::isFull(Clock::time_point now) const
{
    return tokensAt(now) >= m_burst;
}

bool TokenBucket::tryTake(Clock::time_point now)
{
    m_tokens = tokensAt(now);
    // Never moves back, or the same interval would be credited twice.
    m_last = std::max(m_last, now);
    if (m_tokens < 1.0) {
        return false;
    }
    m_tokens -= 1.0;
    return true;
}

} // namespace zantrel::relayserver

/*
 * Refills lazily from the time passed between calls, so no timer is needed.
 */
#include "token_bucket.h"

#include <algorithm>

namespace zantrel::relayserver {

TokenBucket::TokenBucket(double perSecond, double burst, Clock::time_point now)
    : m_perSecond(perSecond)
    , m_burst(burst)
    , m_tokens(burst)
    , m_last(now)
{
}

bool TokenBucket::tryTake(Clock::time_point now)
{
    if (now > m_last) {
        const std::chrono::duration<double> elapsed = now - m_last;
        // At 10 per second, 50 ms adds 0.5; the cap keeps idle time from earning more than
        // m_burst.
        m_tokens = std::min(m_burst, m_tokens + elapsed.count() * m_perSecond);
        m_last = now;
    }
    if (m_tokens < 1.0) {
        return false;
    }
    m_tokens -= 1.0;
    return true;
}

} // namespace zantrel::relayserver

#pragma once

#include <chrono>

namespace zantrel::relayserver {

// Allows bursts up to `burst` frames, refilled at `perSecond`. One per connection, used only
// on that connection's strand.
class TokenBucket
{
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double perSecond, double burst, Clock::time_point now);

    [[nodiscard]] bool tryTake(Clock::time_point now);

private:
    double m_perSecond;
    double m_burst;
    double m_tokens;
    Clock::time_point m_last;
};

} // namespace zantrel::relayserver

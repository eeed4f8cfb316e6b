#pragma once

#include <chrono>

namespace zantrel::relayserver {

// Allows bursts up to `burst` frames, refilled at `perSecond`. Not thread-safe: one per
// connection, touched only by its shard's thread, or behind its owner's lock.
class TokenBucket
{
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double perSecond, double burst, Clock::time_point now);

    [[nodiscard]] bool tryTake(Clock::time_point now);
    // True when it would hold a whole burst by `now`: forgetting it then changes nothing.
    [[nodiscard]] bool isFull(Clock::time_point now) const;

private:
    [[nodiscard]] double tokensAt(Clock::time_point now) const;

    double m_perSecond;
    double m_burst;
    double m_tokens;
    Clock::time_point m_last;
};

} // namespace zantrel::relayserver

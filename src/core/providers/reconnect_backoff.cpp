#include "core/providers/reconnect_backoff.h"

#include <algorithm>

namespace zantrel {

// Doubles the pause once per drop beyond the second, stopping at the cap.
std::chrono::milliseconds reconnectPause(const ReconnectBackoff &policy, int quickDrops, double jitter)
{
    if (quickDrops <= 1) {
        return std::chrono::milliseconds(0);
    }
    std::chrono::milliseconds pause = policy.firstPause;
    for (int drop = 2; drop < quickDrops && pause < policy.maxPause; ++drop) {
        pause *= 2;
    }
    pause = std::min(pause, policy.maxPause);
    // With the default policy, four drops give 4000 ms; half is 2000, so jitter 0.5 returns 2000 +
    // 1000 = 3000 ms.
    const auto half = pause / 2;
    const auto spread = std::chrono::milliseconds(static_cast<long long>(double(half.count()) * std::clamp(jitter, 0.0, 1.0)));
    return pause - half + spread;
}

} // namespace zantrel

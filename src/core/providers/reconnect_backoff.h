#pragma once

#include <chrono>

namespace zantrel {

// When an authorized connection is lost soon after its handshake again and again (another
// copy using the same token, a relay that drops it at once), reconnecting at once would make
// both sides spin; the pauses grow instead.
struct ReconnectBackoff {
    // A connection lost sooner than this after its handshake counts as a quick drop.
    std::chrono::milliseconds quickDrop{std::chrono::seconds(10)};
    std::chrono::milliseconds firstPause{std::chrono::seconds(1)};
    std::chrono::milliseconds maxPause{std::chrono::seconds(60)};
};

// The pause before reconnecting after this many quick drops in a row: none after one; from
// the second on it doubles from firstPause up to maxPause, and a random part (jitter in
// [0, 1) picks within the upper half) keeps devices dropped together from returning together.
[[nodiscard]] std::chrono::milliseconds reconnectPause(const ReconnectBackoff &policy, int quickDrops, double jitter);

} // namespace zantrel

#pragma once

#include "core/connection_exception.h"

#include <QString>

#include <optional>

namespace zantrel {

enum class ConnectionPhase {
    connecting,               // an attempt runs, or the cycle is about to start one
    connected,                // handshake accepted and its results stored
    waitingForAutomaticRetry, // an attempt failed; the next starts after the retry delay
    attemptsExhausted,        // only retryNow starts a new cycle
};

// The connection notifier's published state. No equality on purpose: every publication
// notifies, even when it repeats the last one.
struct ConnectionState {
    ConnectionPhase phase = ConnectionPhase::connecting;
    int attempt = 1;                         // 1 to 3; 0 when connected
    std::optional<QString> uid;              // only when connected
    std::optional<ConnectionException> error; // only while waiting to retry or exhausted
};

} // namespace zantrel

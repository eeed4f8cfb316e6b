#pragma once

#include "errors.h"

#include <chrono>
#include <optional>

namespace zantrel {

// A failure of the relay connection, also carried as data in the published connection state.
// Its text form is its message, unchanged.
class ConnectionException : public Failure
{
public:
    // pause: the wait before the automatic attempt when it is not the usual delay between
    // attempts (after a lost connection).
    explicit ConnectionException(QString message, std::optional<int> attempt = std::nullopt,
                                 std::optional<int> maxAttempts = std::nullopt, bool willRetry = false,
                                 std::optional<std::chrono::milliseconds> pause = std::nullopt);

    [[nodiscard]] const QString &message() const noexcept { return text(); }
    [[nodiscard]] std::optional<int> attempt() const noexcept { return m_attempt; }
    [[nodiscard]] std::optional<int> maxAttempts() const noexcept { return m_maxAttempts; }
    [[nodiscard]] bool willRetry() const noexcept { return m_willRetry; }
    [[nodiscard]] std::optional<std::chrono::milliseconds> pause() const noexcept { return m_pause; }

private:
    std::optional<int> m_attempt;
    std::optional<int> m_maxAttempts;
    bool m_willRetry;
    std::optional<std::chrono::milliseconds> m_pause;
};

} // namespace zantrel

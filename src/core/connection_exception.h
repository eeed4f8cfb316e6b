#pragma once

#include "errors.h"

#include <optional>

namespace zantrel {

// A failure of the relay connection, also carried as data in the published connection state.
// Its text form is its message, unchanged.
class ConnectionException : public Failure
{
public:
    explicit ConnectionException(QString message, std::optional<int> attempt = std::nullopt,
                                 std::optional<int> maxAttempts = std::nullopt, bool willRetry = false);

    [[nodiscard]] const QString &message() const noexcept { return text(); }
    [[nodiscard]] std::optional<int> attempt() const noexcept { return m_attempt; }
    [[nodiscard]] std::optional<int> maxAttempts() const noexcept { return m_maxAttempts; }
    [[nodiscard]] bool willRetry() const noexcept { return m_willRetry; }

private:
    std::optional<int> m_attempt;
    std::optional<int> m_maxAttempts;
    bool m_willRetry;
};

} // namespace zantrel

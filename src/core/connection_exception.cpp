/*
 * Passes the message to the base and stores the retry details as given; an omitted attempt,
 * maximum or pause stays empty, not zero.
 */
#include "connection_exception.h"

namespace zantrel {

ConnectionException::ConnectionException(QString message, std::optional<int> attempt,
                                         std::optional<int> maxAttempts, bool willRetry,
                                         std::optional<std::chrono::milliseconds> pause)
    : Failure(std::move(message))
    , m_attempt(attempt)
    , m_maxAttempts(maxAttempts)
    , m_willRetry(willRetry)
    , m_pause(pause)
{
}

} // namespace zantrel

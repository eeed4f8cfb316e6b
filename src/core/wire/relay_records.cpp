/*
 * Composes the failure text while code and message are still whole: the base is initialised before
 * the members take them by move.
 */
#include "relay_records.h"

namespace zantrel::wire {

RelayBackendError::RelayBackendError(std::optional<QString> id, QString code, QString message)
    : Failure(code + QStringLiteral(": ") + message)
    , m_id(std::move(id))
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

} // namespace zantrel::wire

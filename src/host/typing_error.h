#pragma once

#include "core/errors.h"

namespace zantrel::host {

// Why a code was not typed (or not wholly): its text is the reason for the user, its code
// ("no_display", "not_on_layout", ...) names the cause for the log and for tests.
class TypingError : public Failure
{
public:
    TypingError(QString code, QString reason)
        : Failure(std::move(reason))
        , m_code(std::move(code))
    {
    }

    [[nodiscard]] const QString &code() const noexcept { return m_code; }

private:
    QString m_code;
};

} // namespace zantrel::host

#pragma once

#include "core/errors.h"

namespace zantrel::receiver {

// A failure reported by the serial library: its last error message and system error code.
class SerialPortError : public Failure
{
public:
    SerialPortError(QString message, int systemErrorCode);
    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] int systemErrorCode() const noexcept { return m_systemErrorCode; }

private:
    QString m_message;
    int m_systemErrorCode;
};

} // namespace zantrel::receiver

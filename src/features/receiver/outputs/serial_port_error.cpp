/*
 * Puts the serial library's message and error code into one text, which the base class formats
 * before the message is moved.
 */
#include "features/receiver/outputs/serial_port_error.h"

namespace zantrel::receiver {

SerialPortError::SerialPortError(QString message, int systemErrorCode)
    : Failure(QStringLiteral("Serial port error: %1 (system error %2)").arg(message, QString::number(systemErrorCode)))
    , m_message(std::move(message))
    , m_systemErrorCode(systemErrorCode)
{
}

} // namespace zantrel::receiver

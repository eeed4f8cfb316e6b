#pragma once

#include "features/receiver/serial_library.h"

#include <QString>
#include <QStringList>

namespace zantrel::receiver {

inline constexpr int serialBaudRate = 9600;
inline constexpr unsigned int serialWriteTimeoutMs = 1000;

// Blocking: call them off the user-interface thread, one at a time, and on one thread per
// call (the library's error state is per thread).

// The machine's port names in natural order. Fails with SerialPortError, or with FormatError
// for a port number beyond 64 bits.
[[nodiscard]] QStringList listSerialPorts(SerialLibrary &library);

// Opens the port write-only, configures it 9600 8N1 without flow control, writes the code and
// CR LF as UTF-8 in one write, drains and closes it. Whatever happens, the port is closed and
// everything the library allocated is released before this returns or throws.
void writeCodeToSerialPort(SerialLibrary &library, const QString &portName, const QString &code);

} // namespace zantrel::receiver

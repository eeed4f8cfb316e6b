#pragma once

#include "features/receiver/outputs/serial_library.h"

#include <QString>
#include <QStringList>

namespace zantrel::receiver {

inline constexpr int serialBaudRate = 9600;
// The longest code, CR LF included, that goes to a port: far above the longest QR code (7089
// digits), and still written in under ten seconds at 9600 baud.
inline constexpr qsizetype maxSerialWriteBytes = 8192;

// How long writing this many bytes may take: the time the line needs at 9600 baud with ten bits
// a byte (start, eight data, stop), plus a second for the driver.
[[nodiscard]] unsigned int serialWriteTimeoutMs(qsizetype bytes);

// Blocking: call them off the user-interface thread, one at a time, and on one thread per
// call (the library's error state is per thread).

// The machine's port names in natural order. Fails with SerialPortError, or with FormatError
// for a port number beyond 64 bits.
[[nodiscard]] QStringList listSerialPorts(SerialLibrary &library);

// Opens the port write-only, configures it 9600 8N1 without flow control, writes the code and
// CR LF as UTF-8 in one write, drains and closes it. A code longer than maxSerialWriteBytes is
// refused before the port is touched; a write cut short discards what the port still holds, so
// no part of it follows later. Whatever happens, the port is closed and everything the library
// allocated is released before this returns or throws.
void writeCodeToSerialPort(SerialLibrary &library, const QString &portName, const QString &code);

} // namespace zantrel::receiver

/*
 * Lists serial ports and writes one code to a port through the SerialLibrary calls. A write checks
 * its input, then finds, opens and configures the port, sends the bytes and drains them, while
 * PortSession holds what has been acquired so that an exception releases it too. Errors are read
 * from the library before cleanup calls can change them.
 */
#include "features/receiver/outputs/serial_port_operations.h"

#include "core/errors.h"
#include "core/text.h"
#include "features/receiver/outputs/port_name_order.h"
#include "features/receiver/outputs/serial_port_error.h"

#include <QStringDecoder>

namespace zantrel::receiver {

namespace {

// The library hands out bytes in no stated encoding: UTF-8 when they are valid UTF-8.
QString decodeLibraryText(const char *text)
{
    const QByteArrayView bytes(text);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decoded;
}

// The library's own message, or none.
std::optional<QString> takeLastErrorMessage(SerialLibrary &library)
{
    char *message = library.lastErrorMessage();
    if (!message) {
        return std::nullopt;
    }
    QString text = decodeLibraryText(message);
    library.freeErrorMessage(message);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

SerialPortError lastError(SerialLibrary &library)
{
    // The code is read first, since fetching or freeing the message may change the system error
    // behind it.
    const int code = library.lastErrorCode();
    return SerialPortError(takeLastErrorMessage(library).value_or(QString()), code);
}

// Everything one write holds, released in the order the library needs on every path:
// close the port if it was opened, then free the configuration, then the port.
class PortSession
{
public:
    explicit PortSession(SerialLibrary &library) noexcept
        : m_library(library)
    {
    }
    PortSession(const PortSession &) = delete;
    PortSession &operator=(const PortSession &) = delete;
    ~PortSession()
    {
        // The result of close is not turned into an exception: a throw from here while another
        // failure unwinds would end the program.
        if (m_isOpen) {
            m_library.close(m_port);
        }
        if (m_config) {
            m_library.freeConfig(m_config);
        }
        if (m_port) {
            m_library.freePort(m_port);
        }
    }

    sp_port *m_port = nullptr;
    sp_port_config *m_config = nullptr;
    bool m_isOpen = false;

private:
    SerialLibrary &m_library;
};

void check(SerialLibrary &library, sp_return result)
{
    // Fits only calls that return SP_OK on success; blockingWrite returns a byte count and is
    // tested on its own.
    if (result != SP_OK) {
        throw lastError(library);
    }
}

} // namespace

unsigned int serialWriteTimeoutMs(qsizetype bytes)
{
    constexpr qint64 bitsPerByte = 10;
    constexpr qint64 driverMarginMs = 1000;
    // Adding serialBaudRate - 1 rounds the division up: 10 bytes are 100 bits, about 10.4 ms on
    // the line, counted as 11, so the timeout is 1011 ms.
    const qint64 lineMs = (qint64(bytes) * bitsPerByte * 1000 + serialBaudRate - 1) / serialBaudRate;
    return static_cast<unsigned int>(lineMs + driverMarginMs);
}

QStringList listSerialPorts(SerialLibrary &library)
{
    sp_port **ports = nullptr;
    if (library.listPorts(&ports) != SP_OK) {
        const int code = library.lastErrorCode();
        // A failed listing without a system error is taken as a machine that has no ports.
        if (code == 0) {
            return {};
        }
        throw SerialPortError(takeLastErrorMessage(library).value_or(QString()), code);
    }
    QStringList names;
    for (sp_port **port = ports; port && *port; ++port) {
        if (const char *name = library.portName(*port)) {
            names.append(decodeLibraryText(name));
        }
    }
    library.freePortList(ports);
    // Sorting can throw FormatError, so it waits until the library's list has been freed.
    sortPortNames(names);
    return names;
}

void writeCodeToSerialPort(SerialLibrary &library, const QString &portName, const QString &code)
{
    const QString port = trimmed(portName);
    if (port.isEmpty()) {
        throw FormatError(QStringLiteral("Не выбран последовательный порт"));
    }
    // The limit counts UTF-8 bytes with CR LF, not characters: 4095 Cyrillic letters of two bytes
    // make exactly 8192 and fit, one more does not.
    const QByteArray bytes = (code + QStringLiteral("\r\n")).toUtf8();
    if (bytes.size() > maxSerialWriteBytes) {
        throw StateError(QStringLiteral("Код из %1 байт не записан в %2: в порт записывается не больше %3 байт")
                             .arg(QString::number(bytes.size()), port, QString::number(maxSerialWriteBytes)));
    }

    PortSession session(library);
    sp_port *found = nullptr;
    check(library, library.portByName(port.toUtf8().constData(), &found));
    session.m_port = found;

    if (library.open(session.m_port, SP_MODE_WRITE) != SP_OK) {
        const QString reason = takeLastErrorMessage(library).value_or(QStringLiteral("неизвестная ошибка"));
        throw StateError(QStringLiteral("Не удалось открыть %1: %2").arg(port, reason));
    }
    // Set only after open succeeds, so the session does not close a port that was never opened.
    session.m_isOpen = true;

    sp_port_config *config = nullptr;
    check(library, library.newConfig(&config));
    // Handed to the session before the settings are made, so a rejected setting still frees it.
    session.m_config = config;
    check(library, library.setConfigBaudrate(config, serialBaudRate));
    check(library, library.setConfigBits(config, 8));
    check(library, library.setConfigParity(config, SP_PARITY_NONE));
    check(library, library.setConfigStopbits(config, 1));
    check(library, library.setConfigFlowcontrol(config, SP_FLOWCONTROL_NONE));
    // Until this call the settings exist only in config; here they reach the port.
    check(library, library.setConfig(session.m_port, config));

    const int written = library.blockingWrite(session.m_port, bytes.constData(), size_t(bytes.size()),
                                              serialWriteTimeoutMs(bytes.size()));
    if (written < 0) {
        // The error is saved before the flush, which could replace it.
        const SerialPortError error = lastError(library);
        library.flush(session.m_port, SP_BUF_OUTPUT);
        throw error;
    }
    // A timeout shows as a short count, not as a negative result, so it needs its own check.
    if (written != bytes.size()) {
        library.flush(session.m_port, SP_BUF_OUTPUT);
        throw StateError(QStringLiteral("В %1 записано %2 из %3 байт")
                             .arg(port, QString::number(written), QString::number(bytes.size())));
    }
    // Waits for the bytes to be sent before the session closes the port.
    library.drain(session.m_port);
}

} // namespace zantrel::receiver

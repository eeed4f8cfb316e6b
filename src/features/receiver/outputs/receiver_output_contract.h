#pragma once

#include "core/platform/keyboard_output.h"
#include "features/receiver/outputs/key_after_code.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace zantrel::receiver {

// The receiver's outputs: serial ports and simulated typing. One output at a time; every
// operation completes on the thread that awaits it.
class ReceiverOutputService
{
public:
    virtual ~ReceiverOutputService() = default;

    // The machine's port names in natural order. Fails with SerialPortError or FormatError.
    [[nodiscard]] virtual QCoro::Task<QStringList> getAvailableSerialPorts() = 0;

    // Completes once the code and CR LF are written, drained and the port closed. Fails with
    // FormatError, StateError or SerialPortError; no failure leaves the port open.
    [[nodiscard]] virtual QCoro::Task<> writeToSerialPort(QString portName, QString code) = 0;

    // Completes when the keyboard has typed the code and then pressed keyAfter, in one call.
    // Fails with the keyboard's failure; a code that fails gets no key after it.
    [[nodiscard]] virtual QCoro::Task<> emulateKeyboard(QString code, KeyAfterCode keyAfter) = 0;

    // How typing reaches windows now; with `open`, asks the desktop for its permission where
    // typing needs one.
    [[nodiscard]] virtual QCoro::Task<platform::KeyboardAccess> keyboardAccess(bool open) = 0;

    // Releases what the service holds; never fails.
    virtual void dispose() = 0;
};

// The service for this platform, typing with the given keyboard.
[[nodiscard]] std::shared_ptr<ReceiverOutputService> createReceiverOutputService(
    std::shared_ptr<platform::KeyboardOutput> keyboard);

} // namespace zantrel::receiver

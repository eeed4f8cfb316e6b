#pragma once

#include "features/receiver/key_after_code.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace zantrel::platform {
class MethodChannelHost;
}

namespace zantrel::receiver {

// How typing reaches windows in this session, as the native host tells it: a note naming the
// session and its way in, the state of the desktop's permission (the keyboard channel's
// values, core/platform/keyboard_output_call.h) and what stands in the way, if anything.
struct KeyboardAccess
{
    QString note;
    QString state;
    QString problem;
};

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

    // Completes when the native host has typed the code and then pressed keyAfter, in one call.
    // Fails with MethodChannelError; a code that fails gets no key after it.
    [[nodiscard]] virtual QCoro::Task<> emulateKeyboard(QString code, KeyAfterCode keyAfter) = 0;

    // How typing reaches windows now; with `open`, asks the desktop for its permission where
    // typing needs one. Fails with MethodChannelError.
    [[nodiscard]] virtual QCoro::Task<KeyboardAccess> keyboardAccess(bool open) = 0;

    // Releases what the service holds; never fails.
    virtual void dispose() = 0;
};

// The service for this platform, calling the native host through the given host.
[[nodiscard]] std::shared_ptr<ReceiverOutputService> createReceiverOutputService(
    std::shared_ptr<platform::MethodChannelHost> host);

} // namespace zantrel::receiver

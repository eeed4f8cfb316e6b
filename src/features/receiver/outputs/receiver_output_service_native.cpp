/*
 * Carries out the receiver's outputs: serial work goes as one blocking job to a worker thread, and
 * typing is awaited on the keyboard. Each task holds its own shared pointer to the library or
 * keyboard, so the service may be destroyed while it runs. Nothing is queued here, so callers must
 * keep to one output at a time.
 */
#include "features/receiver/outputs/receiver_output_service_native.h"

#include "core/platform/worker_thread.h"
#include "features/receiver/outputs/serial_port_operations.h"

namespace zantrel::receiver {

namespace {

// Holds the keyboard until its answer: the service may go first.
QCoro::Task<> typeWith(std::shared_ptr<platform::KeyboardOutput> keyboard, QString text)
{
    co_await keyboard->type(std::move(text));
}

QCoro::Task<platform::KeyboardAccess> accessOf(std::shared_ptr<platform::KeyboardOutput> keyboard, bool open)
{
    co_return co_await keyboard->access(open);
}

} // namespace

NativeReceiverOutputService::NativeReceiverOutputService(std::shared_ptr<SerialLibrary> serial,
                                                         std::shared_ptr<platform::KeyboardOutput> keyboard)
    : m_serial(std::move(serial))
    , m_keyboard(std::move(keyboard))
{
}

QCoro::Task<QStringList> NativeReceiverOutputService::getAvailableSerialPorts()
{
    auto work = [serial = m_serial] { return listSerialPorts(*serial); };
    return platform::onWorkerThread(std::move(work));
}

QCoro::Task<> NativeReceiverOutputService::writeToSerialPort(QString portName, QString code)
{
    auto work = [serial = m_serial, portName = std::move(portName), code = std::move(code)] {
        writeCodeToSerialPort(*serial, portName, code);
    };
    return platform::onWorkerThread(std::move(work));
}

QCoro::Task<> NativeReceiverOutputService::emulateKeyboard(QString code, KeyAfterCode keyAfter)
{
    // The key travels in the same text as the code, so a single type call covers both and no
    // separate key press can follow a failure.
    return typeWith(m_keyboard, textWithKeyAfter(code, keyAfter));
}

QCoro::Task<platform::KeyboardAccess> NativeReceiverOutputService::keyboardAccess(bool open)
{
    return accessOf(m_keyboard, open);
}

void NativeReceiverOutputService::dispose()
{
}

} // namespace zantrel::receiver

/*
 * Carries out the output work for the receiver along two paths. Serial calls are packed into
 * closures and run on a worker thread, while keyboard calls go as CBOR maps over a method channel
 * to the host. The public methods are plain functions that return the task of the coroutine or
 * worker they start, so whatever that work needs must be owned by it.
 */
#include "features/receiver/receiver_output_service_native.h"

#include "core/platform/keyboard_output_call.h"
#include "core/platform/worker_thread.h"
#include "features/receiver/serial_port_operations.h"

namespace zantrel::receiver {

namespace {

// Takes its parameters by value so the coroutine frame owns them: emulateKeyboard returns without
// awaiting, and its temporary text is gone by then.
QCoro::Task<> typeOnHost(platform::MethodChannel channel, QString code)
{
    // Built in its own statement: GCC 12 miscompiles an initializer list inside a co_await.
    QCborMap arguments;
    arguments.insert(platform::typeTextArgument, code);
    co_await channel.invokeMethod(platform::typeTextMethod, std::move(arguments));
}

QCoro::Task<KeyboardAccess> askHost(platform::MethodChannel channel, bool open)
{
    QCborMap arguments;
    arguments.insert(platform::keyboardAccessOpenArgument, open);
    const QCborValue answer = co_await channel.invokeMethod(platform::keyboardAccessMethod, std::move(arguments));
    // A field absent from the answer reads as an empty string, so an answer with only a state
    // gives an empty note and problem.
    co_return KeyboardAccess{.note = answer[platform::keyboardAccessNoteField].toString(),
                             .state = answer[platform::keyboardAccessStateField].toString(),
                             .problem = answer[platform::keyboardAccessProblemField].toString()};
}

} // namespace

NativeReceiverOutputService::NativeReceiverOutputService(std::shared_ptr<SerialLibrary> serial,
                                                         std::shared_ptr<platform::MethodChannelHost> host)
    : m_serial(std::move(serial))
    , m_keyboardChannel(platform::keyboardOutputChannel, std::move(host))
{
}

QCoro::Task<QStringList> NativeReceiverOutputService::getAvailableSerialPorts()
{
    // Captures the shared library, not this, so the library outlives the service if that is
    // destroyed while the worker runs.
    auto work = [serial = m_serial] { return listSerialPorts(*serial); };
    return platform::onWorkerThread(std::move(work));
}

QCoro::Task<> NativeReceiverOutputService::writeToSerialPort(QString portName, QString code)
{
    // The strings move into the closure because the parameters end when this function returns.
    auto work = [serial = m_serial, portName = std::move(portName), code = std::move(code)] {
        writeCodeToSerialPort(*serial, portName, code);
    };
    return platform::onWorkerThread(std::move(work));
}

QCoro::Task<> NativeReceiverOutputService::emulateKeyboard(QString code, KeyAfterCode keyAfter)
{
    // The key is made part of the text first, so code and key reach the host in one call.
    return typeOnHost(m_keyboardChannel, textWithKeyAfter(code, keyAfter));
}

QCoro::Task<KeyboardAccess> NativeReceiverOutputService::keyboardAccess(bool open)
{
    return askHost(m_keyboardChannel, open);
}

void NativeReceiverOutputService::dispose()
{
}

} // namespace zantrel::receiver

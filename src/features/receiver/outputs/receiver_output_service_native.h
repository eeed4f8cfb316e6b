#pragma once

#include "features/receiver/outputs/receiver_output_contract.h"
#include "features/receiver/outputs/serial_library.h"

namespace zantrel::receiver {

// The desktop outputs: libserialport for serial ports, keeping nothing open between calls,
// and the native host's keyboard for typing. Serial calls block, so each runs whole on a
// worker thread while the caller's thread keeps its event loop.
class NativeReceiverOutputService final : public ReceiverOutputService
{
public:
    NativeReceiverOutputService(std::shared_ptr<SerialLibrary> serial, std::shared_ptr<platform::KeyboardOutput> keyboard);

    [[nodiscard]] QCoro::Task<QStringList> getAvailableSerialPorts() override;
    [[nodiscard]] QCoro::Task<> writeToSerialPort(QString portName, QString code) override;
    [[nodiscard]] QCoro::Task<> emulateKeyboard(QString code, KeyAfterCode keyAfter) override;
    [[nodiscard]] QCoro::Task<platform::KeyboardAccess> keyboardAccess(bool open) override;
    void dispose() override;

private:
    std::shared_ptr<SerialLibrary> m_serial;
    std::shared_ptr<platform::KeyboardOutput> m_keyboard;
};

} // namespace zantrel::receiver

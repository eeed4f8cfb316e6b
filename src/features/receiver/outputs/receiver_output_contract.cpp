/*
 * Builds the receiver's output service from the process-wide serial library and the caller's
 * keyboard.
 */
#include "features/receiver/outputs/receiver_output_contract.h"

#include "features/receiver/outputs/receiver_output_service_native.h"

namespace zantrel::receiver {

std::shared_ptr<ReceiverOutputService> createReceiverOutputService(std::shared_ptr<platform::KeyboardOutput> keyboard)
{
    return std::make_shared<NativeReceiverOutputService>(systemSerialLibrary(), std::move(keyboard));
}

} // namespace zantrel::receiver

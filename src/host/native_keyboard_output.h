#pragma once

#include "core/platform/keyboard_output.h"

namespace zantrel::host {

// The keyboard of this machine: each code typed on one thread of its own, so two never
// interleave and a long one holds only the next; access read on a worker thread beside it.
class NativeKeyboardOutput final : public platform::KeyboardOutput
{
public:
    // Fails with TypingError, whose code goes to the log.
    [[nodiscard]] QCoro::Task<> type(QString text) override;
    [[nodiscard]] QCoro::Task<platform::KeyboardAccess> access(bool open) override;
};

} // namespace zantrel::host

#pragma once

#include <QString>

#include <optional>

namespace zantrel::receiver {

// The key pressed after a code typed in keyboard mode, as a keyboard-wedge scanner presses it.
enum class KeyAfterCode {
    none,
    enter,
    tab,
};

// The persisted name: "none", "enter" or "tab".
[[nodiscard]] QString keyAfterCodeName(KeyAfterCode key);
// The key whose name is exactly this text (case counts), or none.
[[nodiscard]] std::optional<KeyAfterCode> keyAfterCodeFromName(const QString &name);

// The code and its key as one text for the keyboard call, so that the key is typed in the
// same output, after the code's last character, and never after a code that failed.
[[nodiscard]] QString textWithKeyAfter(const QString &code, KeyAfterCode key);

} // namespace zantrel::receiver

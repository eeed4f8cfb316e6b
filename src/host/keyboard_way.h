#pragma once

#include <QString>

namespace zantrel::host {

// One way keys reach the window that has the focus: XTest, the compositor's virtual keyboard
// or the desktop's remote-input portal. text_typer_linux.cpp picks one for each code.
class KeyboardWay
{
public:
    virtual ~KeyboardWay() = default;

    // For the log: which way a code took.
    [[nodiscard]] virtual const char *name() const = 0;

    // Types the text whole, line breaks as Return and tabs as Tab, and returns once its last
    // key is sent. Fails with TypingError, before any key where it can. Blocks: one code at a
    // time, off the user-interface thread.
    virtual void type(const QString &text) = 0;

protected:
    KeyboardWay() = default;
    KeyboardWay(const KeyboardWay &) = default;
    KeyboardWay &operator=(const KeyboardWay &) = default;
};

} // namespace zantrel::host

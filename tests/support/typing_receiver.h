#pragma once

#include <QString>

namespace zantrel::test {

// A program of the X display that typing goes into, and what it has received since clear().
class TypingReceiver
{
public:
    virtual ~TypingReceiver() = default;
    [[nodiscard]] virtual QString name() const = 0;
    // Gives the receiver the keyboard focus; false if it did not get it.
    [[nodiscard]] virtual bool focus() = 0;
    virtual void clear() = 0;
    // The text received since clear(), line breaks as the receiver stores them.
    [[nodiscard]] virtual QString received() = 0;
    // How the receiver stores a line break: xterm in raw mode gets the Return key's "\r".
    [[nodiscard]] virtual QString lineBreak() const { return QStringLiteral("\n"); }
    // What the receiver stores for Ctrl+], the group separator's key: text fields nothing.
    [[nodiscard]] virtual QString groupSeparator() const { return {}; }
};

// Waits until the receiver holds at least as many characters as `expected`, or gives up after
// a generous limit; returns what it received.
[[nodiscard]] QString waitForText(TypingReceiver &receiver, const QString &expected);

// Focuses the top-level window with this exact title through xdotool, waiting for it to appear.
[[nodiscard]] bool focusWindowTitled(const QString &title);

// The characters that arrived altered: edit distance from the expected text.
[[nodiscard]] qsizetype alteredCharacters(const QString &expected, const QString &received);

} // namespace zantrel::test

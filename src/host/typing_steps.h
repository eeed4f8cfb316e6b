#pragma once

#include <QList>
#include <QString>

namespace zantrel::host {

// The GS1 group separator between a marking code's fields. Wedge scanners type it as Ctrl+]
// (a terminal reads that as this byte), and so do we: the key of ']' with Control held.
inline constexpr char32_t groupSeparator = U'\x1d';

// The character whose key types this one: ']' for the group separator.
[[nodiscard]] constexpr char32_t characterOnKey(char32_t typed)
{
    return typed == groupSeparator ? U']' : typed;
}

// What typing a code comes down to: runs of text, and the keys a line break, a tab or a group
// separator in the code stands for. CR LF, LF and a lone CR are each one line break, typed as
// one Return.
struct TypingStep
{
    enum class Kind { Text, Return, Tab, GroupSeparator };
    Kind kind = Kind::Text;
    QString text; // Text steps only

    friend bool operator==(const TypingStep &, const TypingStep &) = default;
};

// Fails with TypingError, before anything is typed, when the text holds a control character
// no key produces (other than CR, LF, tab and GS): it would be lost silently.
[[nodiscard]] QList<TypingStep> typingSteps(const QString &text);

// The same as characters to type: '\r' for Return, '\t' for Tab, groupSeparator for Ctrl+].
// Fails as typingSteps does.
[[nodiscard]] QList<char32_t> typedCharacters(const QString &text);

} // namespace zantrel::host

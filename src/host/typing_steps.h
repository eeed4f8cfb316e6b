#pragma once

#include <QList>
#include <QString>

namespace zantrel::host {

// What typing a code comes down to: runs of text, and the keys a line break or a tab in the
// code stands for. CR LF, LF and a lone CR are each one line break, typed as one Return.
struct TypingStep
{
    enum class Kind { Text, Return, Tab };
    Kind kind = Kind::Text;
    QString text; // Text steps only

    friend bool operator==(const TypingStep &, const TypingStep &) = default;
};

// Fails with TypingError, before anything is typed, when the text holds a control character
// no key produces (other than CR, LF and tab): it would be lost silently.
[[nodiscard]] QList<TypingStep> typingSteps(const QString &text);

// The same as characters to type: '\r' for Return, '\t' for Tab. Fails as typingSteps does.
[[nodiscard]] QList<char32_t> typedCharacters(const QString &text);

} // namespace zantrel::host

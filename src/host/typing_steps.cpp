/*
 * Splits a code in one pass: plain characters gather in a run, and a line break, tab or group
 * separator closes the run and adds its own step. One untypable character anywhere discards the
 * steps built so far. The flat character list is built from the same steps, so both forms follow
 * the same rules.
 */
#include "host/typing_steps.h"

#include "host/typing_error.h"

namespace zantrel::host {

QList<TypingStep> typingSteps(const QString &text)
{
    QList<TypingStep> steps;
    QString run;
    // Flushes the pending run first to keep the order; an empty run adds nothing, so two tabs in a
    // row give just two Tab steps.
    const auto key = [&](TypingStep::Kind kind) {
        if (!run.isEmpty()) {
            steps.append({TypingStep::Kind::Text, run});
            run.clear();
        }
        steps.append({kind, {}});
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            key(TypingStep::Kind::Return);
            // Swallows the LF of a pair: "A\r\nB" gives Text, Return, Text, but "\n\r" gives two
            // Returns.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++i;
            }
        } else if (c == u'\t') {
            key(TypingStep::Kind::Tab);
        } else if (c == QChar(char16_t(groupSeparator))) {
            key(TypingStep::Kind::GroupSeparator);
        } else if (c.category() == QChar::Other_Control) {
            throw TypingError(QStringLiteral("untypable_character"),
                              QStringLiteral("в коде управляющий символ U+%1, его нельзя ввести с клавиатуры")
                                  .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0')));
        } else {
            run.append(c);
        }
    }
    if (!run.isEmpty()) {
        steps.append({TypingStep::Kind::Text, run});
    }
    return steps;
}

QList<char32_t> typedCharacters(const QString &text)
{
    QList<char32_t> characters;
    for (const TypingStep &step : typingSteps(text)) {
        switch (step.kind) {
        case TypingStep::Kind::Text:
            // Joins surrogate pairs, which the run holds as two QChars, into one character.
            for (const uint character : step.text.toUcs4()) {
                characters.append(char32_t(character));
            }
            break;
        case TypingStep::Kind::Return:
            characters.append(U'\r');
            break;
        case TypingStep::Kind::Tab:
            characters.append(U'\t');
            break;
        case TypingStep::Kind::GroupSeparator:
            characters.append(groupSeparator);
            break;
        }
    }
    return characters;
}

} // namespace zantrel::host

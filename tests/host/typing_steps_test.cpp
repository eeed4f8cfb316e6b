/*
 * Checks how a code's text is cut into the ordered steps a typist follows: runs of text, with
 * Return, Tab and the group separator as steps of their own. The same text flattened to one
 * character per key is checked once, and so is the refusal of control characters that no key
 * types. Each _data slot fills a table, and the slot of the same name runs once per row.
 */
#include "host/typing_error.h"
#include "host/typing_steps.h"

#include <QTest>

using zantrel::host::TypingStep;
using zantrel::host::typingSteps;
using Kind = TypingStep::Kind;

Q_DECLARE_METATYPE(TypingStep)

class TypingStepsTest : public QObject
{
    Q_OBJECT

private slots:
    void splitsLineBreaksTabsAndSeparatorsIntoKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<TypingStep>>("steps");

        // Key steps carry an empty text; characters are held by Text steps alone.
        const TypingStep enter{Kind::Return, {}};
        const TypingStep tab{Kind::Tab, {}};
        const TypingStep gs{Kind::GroupSeparator, {}};
        QTest::newRow("plain") << "Жук 42" << QList<TypingStep>{{Kind::Text, "Жук 42"}};
        QTest::newRow("CR LF is one Return") << "a\r\nb" << QList<TypingStep>{{Kind::Text, "a"}, enter, {Kind::Text, "b"}};
        QTest::newRow("LF and CR each") << "\n\r" << QList<TypingStep>{enter, enter};
        // Only CR followed by LF is joined. In the reverse order each one is a Return, so "\n\r"
        // gives two.
        QTest::newRow("LF CR is two") << "a\n\rb" << QList<TypingStep>{{Kind::Text, "a"}, enter, enter, {Kind::Text, "b"}};
        QTest::newRow("tab, trailing break") << "a\tb\r\n"
                                             << QList<TypingStep>{{Kind::Text, "a"}, tab, {Kind::Text, "b"}, enter};
        // No text gives no steps at all, not one empty Text step.
        QTest::newRow("empty") << "" << QList<TypingStep>{};
        QTest::newRow("marking code fields")
            << "0104600439931256215Nt3vh\u001D91EE06\u001D92ab"
            << QList<TypingStep>{{Kind::Text, "0104600439931256215Nt3vh"}, gs, {Kind::Text, "91EE06"}, gs,
                                 {Kind::Text, "92ab"}};
        // No empty Text step appears between neighbouring separators or at either end, and a
        // literal ] stays inside its text.
        QTest::newRow("separators together, first and last")
            << "\u001D\u001Da]\u001D" << QList<TypingStep>{gs, gs, {Kind::Text, "a]"}, gs};
        QTest::newRow("separator beside a line break") << "a\u001D\r\n" << QList<TypingStep>{{Kind::Text, "a"}, gs, enter};
    }

    void splitsLineBreaksTabsAndSeparatorsIntoKeys()
    {
        QFETCH(QString, text);
        QFETCH(QList<TypingStep>, steps);
        QCOMPARE(typingSteps(text), steps);
    }

    void typesTheSeparatorAsItsOwnCharacter()
    {
        // A line break comes out as CR and the separator as itself, not as the ] whose key it is
        // typed with.
        QCOMPARE(zantrel::host::typedCharacters(QStringLiteral("1\u001D\r\t")),
                 (QList<char32_t>{U'1', zantrel::host::groupSeparator, U'\r', U'\t'}));
    }

    // Any other control character would vanish without a word: the whole code is refused, in
    // words the receiver's table shows after «Не удалось вывести QR-код: ».
    void refusesControlCharactersNoKeyTypes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");

        const auto reason = [](const char *code) {
            return QStringLiteral("в коде управляющий символ U+%1, его нельзя ввести с клавиатуры").arg(QLatin1StringView(code));
        };
        QTest::newRow("EOT") << "01\u000417" << reason("0004");
        // Built from a QChar because a plain literal would end at the NUL and arrive as an empty
        // text, which is accepted.
        QTest::newRow("NUL first") << QString(QChar(u'\0')) + "a" << reason("0000");
        // An accepted separator right before doesn't help: one bad character refuses the whole
        // code.
        QTest::newRow("RS after a separator") << "01\u001D\u001E" << reason("001E");
        QTest::newRow("ESC at the end") << "abc\u001B" << reason("001B");
        // DEL and the C1 controls lie above the range below U+0020, so a check of that range alone
        // would let this row and the next through.
        QTest::newRow("DEL") << "a\u007Fb" << reason("007F");
        QTest::newRow("C1 control") << "a\u009Bb" << reason("009B");
    }

    void refusesControlCharactersNoKeyTypes()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        try {
            (void)typingSteps(text);
            QFAIL("a control character was accepted");
        } catch (const zantrel::host::TypingError &error) {
            QCOMPARE(error.code(), QStringLiteral("untypable_character"));
            QCOMPARE(error.text(), reason);
        }
    }
};

QTEST_GUILESS_MAIN(TypingStepsTest)
#include "typing_steps_test.moc"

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
    void splitsLineBreaksAndTabsIntoKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<TypingStep>>("steps");

        const TypingStep enter{Kind::Return, {}};
        const TypingStep tab{Kind::Tab, {}};
        QTest::newRow("plain") << "Жук 42" << QList<TypingStep>{{Kind::Text, "Жук 42"}};
        QTest::newRow("CR LF is one Return") << "a\r\nb" << QList<TypingStep>{{Kind::Text, "a"}, enter, {Kind::Text, "b"}};
        QTest::newRow("LF and CR each") << "\n\r" << QList<TypingStep>{enter, enter};
        QTest::newRow("LF CR is two") << "a\n\rb" << QList<TypingStep>{{Kind::Text, "a"}, enter, enter, {Kind::Text, "b"}};
        QTest::newRow("tab, trailing break") << "a\tb\r\n"
                                             << QList<TypingStep>{{Kind::Text, "a"}, tab, {Kind::Text, "b"}, enter};
        QTest::newRow("empty") << "" << QList<TypingStep>{};
    }

    void splitsLineBreaksAndTabsIntoKeys()
    {
        QFETCH(QString, text);
        QFETCH(QList<TypingStep>, steps);
        QCOMPARE(typingSteps(text), steps);
    }

    // A GS1 group separator would vanish without a word: refuse the whole code instead.
    void refusesControlCharactersNoKeyTypes()
    {
        try {
            (void)typingSteps(QStringLiteral("01\u001D17"));
            QFAIL("a control character was accepted");
        } catch (const zantrel::host::TypingError &error) {
            QCOMPARE(error.code(), QStringLiteral("untypable_character"));
            QVERIFY2(error.text().contains(QStringLiteral("U+001D")), qPrintable(error.text()));
        }
    }
};

QTEST_GUILESS_MAIN(TypingStepsTest)
#include "typing_steps_test.moc"

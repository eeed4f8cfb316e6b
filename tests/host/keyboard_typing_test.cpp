// Typing end to end under X11: the native host's keyboard, as the receiver calls it, types
// into a real text field of a window of this process that has the keyboard focus, and leaves
// the keyboard mapping as it found it.
#include "host/native_keyboard_output.h"
#include "host/typing_error.h"
#include "support/task_outcome.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

// After the Qt headers: the X11 headers define macros (Bool, False, None) that break Qt's.
#include "support/x11_keyboard_mapping.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>

using namespace zantrel;
using host::TypingError;
using test::keyboardMapping;
using test::layoutKeys;

namespace {

// Passes text to NativeKeyboardOutput, waits for the typing to end, and compares either the
// contents of a focused QPlainTextEdit or the code of the TypingError with what is expected. The
// tests that need X11 share one field and one display connection from initTestCase and skip
// themselves without a display; saysSoWithoutADisplay runs in both cases. The layout is set before
// the keyboard mapping is recorded, and the mapping before the typing, so that a later comparison
// shows only what typing changed. After each row, cleanup returns the keyboard to us with CapsLock
// off.
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

void setLayout(const QString &layout)
{
    QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {layout}), 0);
}

struct DisplayClose
{
    void operator()(Display *display) const noexcept { XCloseDisplay(display); }
};

void setCapsLock(Display *display, bool on)
{
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    // Without the sync the request could still be in Xlib's buffer when the typing begins.
    XSync(display, False);
}

// The piece is 20 characters long, so ten rounds give exactly 200 and left() cuts nothing; it
// keeps the length at 200 if the piece changes.
QString longMixedCode()
{
    QString code;
    while (code.size() < 200) {
        code += QStringLiteral("01046070Жук(21)%+Я/z");
    }
    return code.left(200);
}

} // namespace

class KeyboardTypingTest : public QObject
{
    Q_OBJECT

private:
    host::NativeKeyboardOutput m_keyboard;
    std::unique_ptr<QPlainTextEdit> m_field;
    std::unique_ptr<Display, DisplayClose> m_display;

    // The limit is 60 seconds. In the outcome, done tells whether the typing ended, and rethrow()
    // raises the error it ended with, if there was one.
    auto typeWithTheKeyboard(const QString &text) { return test::runToEnd(m_keyboard.type(text), 60000); }

private slots:
    void initTestCase()
    {
        // Returns instead of skipping: a skip in initTestCase would drop the whole class,
        // including the test that needs no display.
        if (!hasDisplay()) {
            return;
        }
        m_display.reset(XOpenDisplay(nullptr));
        QVERIFY(m_display);
        m_field = std::make_unique<QPlainTextEdit>();
        m_field->resize(600, 300);
        m_field->show();
        m_field->activateWindow();
        // Keys go to the window with the focus, so typing before this one is active could land
        // elsewhere.
        QVERIFY(QTest::qWaitForWindowActive(m_field.get()));
        m_field->setFocus();
    }

    void cleanup()
    {
        // Runs after each row, also where m_display is null because there is no display.
        if (hasDisplay()) {
            setCapsLock(m_display.get(), false);
            // Loading the layout also replaces the keymap that typesNothingWhenNoKeyIsLeftToBind
            // has filled up.
            setLayout(QStringLiteral("us"));
        }
    }

    void typesTheTextExactly_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("capsLock");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString cyrillic = QStringLiteral("Съешь же ещё этих мягких французских булок");
        const QString punctuation = QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ 0123456789");
        const QString mixed = QStringLiteral("Код-42: Ёлка ÄÖÜß € № «тест»");
        QTest::newRow("ascii") << "us" << false << "ABC-123_xyz" << "ABC-123_xyz";
        QTest::newRow("cyrillic") << "us" << false << cyrillic << cyrillic;
        QTest::newRow("punctuation and digits") << "us" << false << punctuation << punctuation;
        QTest::newRow("200 characters") << "us" << false << longMixedCode() << longMixedCode();
        // "\r\n" counts as one line break, so the five characters "b\r\nc\n" arrive as the four
        // "b\nc\n".
        QTest::newRow("line breaks and tab") << "us" << false << "a\tb\r\nc\nd" << "a\tb\nc\nd";
        QTest::newRow("mixed, russian layout") << "ru" << false << mixed << mixed;
        QTest::newRow("ascii and punctuation, russian layout") << "ru" << false << punctuation + "Zz" << punctuation + "Zz";
        QTest::newRow("mixed, german layout") << "de" << false << mixed + "yz" << mixed + "yz";
        QTest::newRow("caps lock on") << "us" << true << mixed + " aZ 1\t" << mixed + " aZ 1\t";
        QTest::newRow("caps lock on, german layout") << "de" << true << "äöüß ÄÖÜ zy" << "äöüß ÄÖÜ zy";
    }

    void typesTheTextExactly()
    {
        if (!hasDisplay()) {
            QSKIP("no X11 display");
        }
        QFETCH(QString, layout);
        QFETCH(bool, capsLock);
        QFETCH(QString, text);
        QFETCH(QString, expected);

        setLayout(layout);
        setCapsLock(m_display.get(), capsLock);
        // Recorded after setLayout, which itself changes the mapping.
        const QList<QList<KeySym>> mapping = keyboardMapping(m_display.get());
        m_field->clear();
        const auto outcome = typeWithTheKeyboard(text);

        QVERIFY(outcome->done);
        outcome->rethrow();
        // The field gets its key events through the event loop, possibly after the typing has
        // ended, so the comparison is retried.
        QTRY_COMPARE(m_field->toPlainText(), expected);
        // Compares just what layoutKeys picks, with the same starting mapping on both sides. The
        // return of the whole mapping takes longer and is checked in
        // givesTheBoundKeysBackOnceIdle.
        QCOMPARE(layoutKeys(mapping, keyboardMapping(m_display.get())), layoutKeys(mapping, mapping));
    }

    void givesTheBoundKeysBackOnceIdle()
    {
        if (!hasDisplay()) {
            QSKIP("no X11 display");
        }
        const QList<QList<KeySym>> mapping = keyboardMapping(m_display.get());
        m_field->clear();
        // The us layout has neither ✓ nor ∑, so typing them needs spare keys bound to them.
        const auto outcome = typeWithTheKeyboard(QStringLiteral("✓ 42 ∑"));

        outcome->rethrow();
        QTRY_COMPARE(m_field->toPlainText(), QStringLiteral("✓ 42 ∑"));
        // The keys are given back only after a time without typing, hence the whole mapping is
        // polled for up to 60 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(keyboardMapping(m_display.get()), mapping, 60000);
    }

    void typesNothingWhenNoKeyIsLeftToBind()
    {
        if (!hasDisplay()) {
            QSKIP("no X11 display");
        }
        // Every key gets a symbol, as on a keyboard whose layout fills them all.
        QList<QList<KeySym>> mapping = keyboardMapping(m_display.get());
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(m_display.get(), &minCode, &maxCode);
        for (int code = minCode; code <= maxCode; ++code) {
            // The list starts at the lowest keycode: if minCode is 8, keycode 10 is at index 2.
            QList<KeySym> &keysyms = mapping[code - minCode];
            // A key counts as free only when none of its levels has a symbol.
            if (std::ranges::all_of(keysyms, [](KeySym keysym) { return keysym == NoSymbol; })) {
                KeySym filler = XK_F35;
                XChangeKeyboardMapping(m_display.get(), code, 1, &filler, 1);
            }
        }
        XSync(m_display.get(), False);
        QTest::qWait(500);
        m_field->clear();
        // The digits could be typed as they are and only ✓ needs a key; the whole code must be
        // refused before "12" goes out.
        const auto outcome = typeWithTheKeyboard(QStringLiteral("12✓34"));

        QVERIFY(outcome->done);
        try {
            outcome->rethrow();
            QFAIL("typing without a key to bind succeeded");
        } catch (const TypingError &error) {
            QCOMPARE(error.code(), QStringLiteral("typing_failed"));
            QVERIFY2(error.text().contains(QStringLiteral("код не введён")), qPrintable(error.text()));
        }
        // Gives stray keys time to arrive; checked at once, the field could be empty merely
        // because they were still on their way.
        QTest::qWait(500);
        QCOMPARE(m_field->toPlainText(), QString());
    }

    void typesNothingOfACodeItCannotType()
    {
        if (!hasDisplay()) {
            QSKIP("no X11 display");
        }
        m_field->clear();
        const auto outcome = typeWithTheKeyboard(QStringLiteral("01\u000417"));

        try {
            outcome->rethrow();
            QFAIL("a code with a control character no key types was typed");
        } catch (const TypingError &error) {
            QCOMPARE(error.code(), QStringLiteral("untypable_character"));
        }
        QTest::qWait(200);
        QCOMPARE(m_field->toPlainText(), QString());
    }

    void saysSoWithoutADisplay_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QString>("reason");
        // An empty display value stands for an unset variable in the test below.
        QTest::newRow("DISPLAY not set")
            << QByteArray() << QStringLiteral("no X11 display: DISPLAY is not set, and simulated typing needs an X11 session");
        QTest::newRow("no such display") << QByteArray(":4093")
                                         << QStringLiteral("не удалось подключиться к дисплею X11 :4093");
    }

    void saysSoWithoutADisplay()
    {
        QFETCH(QByteArray, display);
        QFETCH(QString, reason);
        const QByteArray own = qgetenv("DISPLAY");
        if (display.isEmpty()) {
            qunsetenv("DISPLAY");
        } else {
            qputenv("DISPLAY", display);
        }
        // The same keyboard object may have typed on a real display before, yet it must go by the
        // DISPLAY of this moment.
        const auto outcome = typeWithTheKeyboard(QStringLiteral("ABC"));
        // Restored before the first check, because a failing check returns from the test, and
        // cleanup and later tests need the real DISPLAY.
        if (own.isEmpty()) {
            qunsetenv("DISPLAY");
        } else {
            qputenv("DISPLAY", own);
        }

        QVERIFY(outcome->done);
        try {
            outcome->rethrow();
            QFAIL("typing without a display succeeded");
        } catch (const TypingError &error) {
            QCOMPARE(error.code(), QStringLiteral("no_display"));
            QCOMPARE(error.text(), reason);
        }
    }
};

int main(int argc, char *argv[])
{
    // Without a display the xcb platform cannot start; the display-free case still runs.
    if (!hasDisplay()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Reads QT_QPA_PLATFORM while being constructed, so the variable has to be set above.
    QApplication app(argc, argv);
    KeyboardTypingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "keyboard_typing_test.moc"

// Typing into the programs warehouses type into, while both cores are busy: an xterm reading
// raw bytes (Xlib), a GTK text view and a Qt text field, each with its own way of reading the
// keymap (and Ctrl+], the marking codes' separator: the xterm's GS byte, nothing in a field),
// on single- and two-group layouts and with CapsLock on; then a soak of 1,000 codes
// into the xterm. A failure names the way each character was typed.
#include "host/text_typer.h"
#include "host/x11/x11_typing_paths.h"
#include "support/cpu_load.h"
#include "support/gtk_text_field.h"
#include "support/qt_text_field.h"
#include "support/xterm_reader.h"

#include <QApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

// After the Qt headers: the X11 headers define macros (Bool, False, None) that break Qt's.
#include "support/x11_keyboard_mapping.h"

#include <X11/XKBlib.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace zantrel;
using test::TypingReceiver;

namespace {

// Runs a set of sample codes through three receiving programs and compares what each reports with
// what the code should look like there. Each test sets the layout, group and CapsLock first, gives
// the receiver the focus, and then calls typeAndCheck, which types from a second thread while the
// main thread keeps the Qt event loop running. The display connection, the receivers and the CPU
// load are created once in initTestCase and shared by the tests, so a receiver is cleared before
// each code.
struct DisplayClose
{
    // unique_ptr calls its deleter only for a non-null pointer, so XCloseDisplay gets no null
    // here.
    void operator()(Display *display) const noexcept { XCloseDisplay(display); }
};

// The defaults let {"us"} alone mean the first group with CapsLock off.
struct KeyboardSetup
{
    QString layouts;
    // Zero-based place in layouts: with "us,ru", 0 is us and 1 is ru.
    int group = 0;
    bool capsLock = false;
};

const QStringList codes = {
    QStringLiteral("ABC-123_xyz 0104607038"),
    QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"),
    QStringLiteral("Съешь же ещё ЭТИХ мягких ФРАНЦУЗСКИХ булок, Ёж"),
    QStringLiteral("ÄÖÜß äöü éèàç ñ ÅØÆ"),
    QStringLiteral("✓ € № ∑ ‰ ✓"),
    QStringLiteral("01\t046070\r\nЖук\t(21)\n%+Я/z\r7"),
    // A marking code: GS (Ctrl+]) between its fields; a ']' and an 'ъ' of its own beside them.
    QStringLiteral("0104600439931256215Nt3vh.MQmk8\u001D91EE06\u001D92abcdXYZ0123+/=ъ]\u001D\u001D7"),
};

} // namespace

class KeyboardReceiversTest : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last, after the load and the receivers.
    std::unique_ptr<Display, DisplayClose> m_display;
    std::unique_ptr<test::XtermReader> m_xterm;
    std::unique_ptr<test::GtkTextField> m_gtk;
    std::unique_ptr<test::QtTextField> m_qt;
    std::unique_ptr<test::CpuLoad> m_load;

    TypingReceiver *receiverNamed(const QString &name)
    {
        // The casts give the branches one common type. A name other than "xterm" or "GTK" selects
        // the Qt field.
        return name == QStringLiteral("xterm") ? static_cast<TypingReceiver *>(m_xterm.get())
             : name == QStringLiteral("GTK")   ? static_cast<TypingReceiver *>(m_gtk.get())
                                               : static_cast<TypingReceiver *>(m_qt.get());
    }

    void setKeyboard(const KeyboardSetup &setup)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {setup.layouts}), 0);
        XkbLockGroup(m_display.get(), XkbUseCoreKbd, setup.group);
        // The mask limits the change to CapsLock: a value of 0 unlocks it and leaves the other
        // modifiers, such as NumLock, as they are.
        XkbLockModifiers(m_display.get(), XkbUseCoreKbd, LockMask, setup.capsLock ? LockMask : 0);
        // Xlib buffers requests; this waits until the server has handled both, so typing cannot
        // start under the old state.
        XSync(m_display.get(), False);
    }

    XkbStateRec keyboardState()
    {
        XkbStateRec state{};
        XkbGetState(m_display.get(), XkbUseCoreKbd, &state);
        return state;
    }

    // Types the code and returns what went wrong, with the way each character went.
    QString typeAndCheck(TypingReceiver &receiver, const QString &code)
    {
        QString expected = code;
        // The pair goes first, so "\r\n" becomes one break; replacing '\r' first would make two of
        // it. Both steps come before lineBreak(), whose own text must not be rewritten.
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        expected.replace(u'\n', receiver.lineBreak());
        expected.replace(QChar(u'\x1d'), receiver.groupSeparator());
        const QString paths = host::x11TypingPaths(code);
        receiver.clear();
        // Off the event loop, as the application types: the Qt field reads keys meanwhile.
        QString failure;
        std::atomic_bool returned = false;
        // The lambda holds references to this function's locals, so the thread has to be joined
        // before they go out of scope.
        std::thread typing([&] {
            try {
                host::typeText(code);
            } catch (const std::exception &error) {
                // An exception leaving a std::thread would end the process, so its text is carried
                // out instead. The string needs no lock: it is read only after join().
                failure = QString::fromUtf8(error.what());
            }
            // Set after the catch as well, so a failed typing also ends the loop below.
            returned = true;
        });
        while (!returned) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        typing.join();
        if (!failure.isEmpty()) {
            return QStringLiteral("typing %1 failed: %2\n  paths: %3").arg(code, failure, paths);
        }
        // The end of typeText does not mean that the receiver has read the keys yet, so the text
        // is waited for.
        const QString received = test::waitForText(receiver, expected);
        if (received == expected) {
            return {};
        }
        return QStringLiteral("%1 typed %2 as %3\n  paths: %4").arg(receiver.name(), expected, received, paths);
    }

private slots:
    void initTestCase()
    {
        // A skip here skips every test of the class; cleanupTestCase still runs, with m_display
        // null.
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("no X11 display");
        }
        m_display.reset(XOpenDisplay(nullptr));
        QVERIFY(m_display);
        m_xterm = std::make_unique<test::XtermReader>();
        QVERIFY(m_xterm->start());
        m_gtk = std::make_unique<test::GtkTextField>();
        QVERIFY(m_gtk->start());
        m_qt = std::make_unique<test::QtTextField>();
        // Created last, so the receivers start without the extra load.
        m_load = std::make_unique<test::CpuLoad>();
    }

    void cleanupTestCase()
    {
        m_load.reset();
        if (m_display) {
            setKeyboard({QStringLiteral("us")});
        }
    }

    void typesEveryKindOfCharacterExactly_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<int>("group");
        QTest::addColumn<bool>("capsLock");

        // Eight setups for each of three receivers make 24 rows, named like "GTK, us,ru on ru".
        const struct {
            const char *name;
            KeyboardSetup setup;
        } setups[] = {
            {"us", {QStringLiteral("us")}},
            {"ru", {QStringLiteral("ru")}},
            {"de", {QStringLiteral("de")}},
            {"us,ru on us", {QStringLiteral("us,ru"), 0}},
            {"us,ru on ru", {QStringLiteral("us,ru"), 1}},
            {"us, CapsLock", {QStringLiteral("us"), 0, true}},
            {"de, CapsLock", {QStringLiteral("de"), 0, true}},
            {"us,ru on ru, CapsLock", {QStringLiteral("us,ru"), 1, true}},
        };
        for (const QString receiver : {QStringLiteral("xterm"), QStringLiteral("GTK"), QStringLiteral("Qt")}) {
            for (const auto &[name, setup] : setups) {
                QTest::addRow("%s, %s", qPrintable(receiver), name)
                    << receiver << setup.layouts << setup.group << setup.capsLock;
            }
        }
    }

    void typesEveryKindOfCharacterExactly()
    {
        QFETCH(QString, receiver);
        QFETCH(QString, layouts);
        QFETCH(int, group);
        QFETCH(bool, capsLock);

        setKeyboard({layouts, group, capsLock});
        // Taken after setKeyboard, so a difference at the end comes from the typing and not from
        // the setup.
        const XkbStateRec before = keyboardState();
        const QList<QList<KeySym>> mapping = test::keyboardMapping(m_display.get());
        TypingReceiver &target = *receiverNamed(receiver);
        QVERIFY(target.focus());
        // Failures are collected, so one bad code does not hide the results of those after it.
        QStringList failures;
        for (const QString &code : codes) {
            if (const QString failure = typeAndCheck(target, code); !failure.isEmpty()) {
                failures.append(failure);
            }
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        const XkbStateRec after = keyboardState();
        QCOMPARE(after.locked_group, before.locked_group);
        // With CapsLock on, LockMask must still be locked here, even if the typing had to release
        // it on the way.
        QCOMPARE(after.locked_mods, before.locked_mods);
        QCOMPARE(test::layoutKeys(mapping, test::keyboardMapping(m_display.get())), test::layoutKeys(mapping, mapping));
    }

    void soaksTheXtermWithMixedCodes()
    {
        setKeyboard({QStringLiteral("us,ru")});
        QVERIFY(m_xterm->focus());
        const QString alphabet = QStringLiteral("0123456789ABCxyz-_!\"#$%&*+:<>?@^{|}~()ЖукЯёЁщШÄöß€№✓ \t");
        // The fixed seed gives the same codes in every run, so a failure's code number can be
        // found again.
        QRandomGenerator random(12);
        QStringList failures;
        qsizetype altered = 0;
        for (int i = 0; i < 1000; ++i) {
            QString code;
            // bounded(12) yields 0 to 11, so a code has 4 to 15 characters; the length is drawn
            // once, before the loop.
            for (int n = 4 + random.bounded(12); n > 0; --n) {
                code.append(alphabet.at(random.bounded(alphabet.size())));
            }
            if (const QString failure = typeAndCheck(*m_xterm, code); !failure.isEmpty()) {
                failures.append(QStringLiteral("code %1: %2").arg(i).arg(failure));
                // The alphabet has no line break or separator, so the expected text equals the
                // code and can be compared directly. received() must be read before the next
                // typeAndCheck clears it.
                altered += test::alteredCharacters(code, m_xterm->received());
            }
        }
        QVERIFY2(failures.isEmpty(),
                 qPrintable(QStringLiteral("%1 characters altered\n%2").arg(altered).arg(failures.join(u'\n'))));
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Has to be set before QApplication is constructed, since that is when the platform plugin
        // is loaded.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Declared after app, so the Qt field is destroyed while the application still exists.
    KeyboardReceiversTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "keyboard_receivers_test.moc"

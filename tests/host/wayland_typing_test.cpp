// Typing in a Wayland session, run inside a headless compositor by its script
// (tests/support/wayland-lab/): what the focused receiver got is read back from its file in
// $WLAB_OUT. Each CTest entry names the cases that fit its compositor and focus.
#include "host/text_typer.h"
#include "support/cpu_load.h"
#include "support/wayland_lab.h"

#include <QFile>
#include <QTest>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace zantrel;

namespace {

// A receiver of the lab, and how it writes the keys: a GTK text view keeps a line break as LF
// and ignores Ctrl+], a terminal in raw mode passes Return on as CR and Ctrl+] as the GS byte.
struct Receiver
{
    QString name;
    QString lineBreak;
    QString groupSeparator;
};

Receiver receiver(const QString &name)
{
    if (name == test::gtkReceiver) {
        return {name, QStringLiteral("\n"), QString()};
    }
    return {name, QStringLiteral("\r"), QStringLiteral("\x1d")};
}

// The native Wayland receiver this compositor run started.
Receiver nativeReceiver()
{
    const QString foot = QStringLiteral("foot-wayland");
    return receiver(QFile::exists(qEnvironmentVariable("WLAB_OUT") + u'/' + foot + QStringLiteral(".txt")) ? foot
                                                                                                         : test::gtkReceiver);
}

QString contents(const Receiver &receiver)
{
    return test::labReceived(receiver.name);
}

// Waits, bounded, for the receiver's text to become `expected`; returns what it holds then.
QString arrived(const Receiver &file, const QString &expected)
{
    QString text;
    for (int i = 0; i < 100; ++i) {
        text = contents(file);
        if (text == expected) {
            break;
        }
        QTest::qWait(100);
    }
    // Keys still on their way would show here as extra text.
    QTest::qWait(300);
    return contents(file);
}

QString typed(const QString &code, const Receiver &to)
{
    QString text = code;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    text.replace(QChar(u'\n'), to.lineBreak);
    text.replace(QChar(u'\x1d'), to.groupSeparator);
    return text;
}

// The keymap the seat hands its clients, as one of them sees it.
class SeatKeymapWatch
{
public:
    SeatKeymapWatch()
        : m_display(wl_display_connect(nullptr), wl_display_disconnect)
    {
        if (!m_display) {
            return;
        }
        m_registry = wl_display_get_registry(m_display.get());
        wl_registry_add_listener(m_registry, &registryListener, this);
        wl_display_roundtrip(m_display.get());
        if (m_seat != nullptr) {
            m_keyboard = wl_seat_get_keyboard(m_seat);
            wl_keyboard_add_listener(m_keyboard, &keyboardListener, this);
        }
        wl_display_roundtrip(m_display.get());
    }
    ~SeatKeymapWatch()
    {
        // Disconnecting frees none of the objects made on the connection.
        if (m_keyboard != nullptr) {
            wl_keyboard_release(m_keyboard);
        }
        if (m_seat != nullptr) {
            wl_seat_release(m_seat);
        }
        if (m_registry != nullptr) {
            wl_registry_destroy(m_registry);
        }
    }
    SeatKeymapWatch(const SeatKeymapWatch &) = delete;
    SeatKeymapWatch &operator=(const SeatKeymapWatch &) = delete;

    [[nodiscard]] QByteArray keymap()
    {
        if (m_display) {
            wl_display_roundtrip(m_display.get());
        }
        return m_keymap;
    }

private:
    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<SeatKeymapWatch *>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->m_seat == nullptr) {
            self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        }
    }
    static void onKeymap(void *data, wl_keyboard *, uint32_t, int fd, uint32_t size)
    {
        void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            static_cast<SeatKeymapWatch *>(data)->m_keymap = QByteArray(static_cast<const char *>(map), size);
            munmap(map, size);
        }
        close(fd);
    }
    static constexpr wl_registry_listener registryListener{onGlobal, [](void *, wl_registry *, uint32_t) {}};
    static constexpr wl_keyboard_listener keyboardListener{
        onKeymap,
        [](void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) {},
        [](void *, wl_keyboard *, uint32_t, wl_surface *) {},
        [](void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {},
        [](void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
        [](void *, wl_keyboard *, int32_t, int32_t) {},
    };

    std::unique_ptr<wl_display, void (*)(wl_display *)> m_display;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    wl_keyboard *m_keyboard = nullptr;
    QByteArray m_keymap;
};

// Types the code on a worker thread, as the host does: empty, or why it failed.
QString typingError(const QString &code)
{
    const auto failure = test::TypingRun([code] { host::typeText(code); }).result();
    return failure ? failure->code + QStringLiteral(": ") + failure->message : QString();
}

void codes()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("ascii") << QStringLiteral("ABC-123");
    QTest::newRow("shifted punctuation") << QStringLiteral("a!@#$%^&*()_+{}|:\"<>?~");
    QTest::newRow("cyrillic and latin-1 on a us layout") << QStringLiteral("Ab1!,ЖЁ жук ßéü°± ‰€№");
    QTest::newRow("tab and line breaks") << QStringLiteral("line1\nline2\tcol\r\nline3\r");
    QTest::newRow("a data matrix code") << QStringLiteral("0104607012345678215Ab%\"<&91EE0692");
    QTest::newRow("a marking code with separators")
        << QStringLiteral("0104600439931256215Nt3vh.MQmk8\u001D91EE06\u001D92abcd]\u001D");
}

// More distinct characters than one keymap holds: the code is typed with one keymap after another.
QString manyDistinctCharacters()
{
    QString code;
    for (char16_t c = u'А'; c <= u'я'; ++c) {
        code += QChar(c);
    }
    for (char16_t c = 0x4e00; c < 0x4ec0; ++c) {
        code += QChar(c);
    }
    return code + QStringLiteral("АЯ");
}

} // namespace

class WaylandTypingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WLAB_OUT"), "run this inside a headless compositor");
        // Watching from the start: a client that binds the keyboard later learns no keymap
        // while the seat has no keyboard in use.
        m_seat = std::make_unique<SeatKeymapWatch>();
        m_seatKeymap = m_seat->keymap();
    }

    // A native Wayland window has the focus: the whole code arrives exactly, the machine busy.
    void nativeWindowGetsExactText_data()
    {
        codes();
        QTest::newRow("more characters than a keymap holds") << manyDistinctCharacters();
    }
    void nativeWindowGetsExactText()
    {
        QFETCH(QString, code);
        const Receiver to = nativeReceiver();
        const QString before = contents(to);
        QString error;
        {
            const test::CpuLoad load;
            error = typingError(code);
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(arrived(to, before + typed(code, to)), before + typed(code, to));
    }

    // The clients hold the seat's keymap again soon after each code, the second one too (the
    // seat has no keyboard in use by then).
    void seatKeymapIsRestored()
    {
        // As it was before any code: the one before this test's may still hold its keymap.
        const QByteArray before = m_seatKeymap;
        QVERIFY(!before.isEmpty());
        const Receiver to = nativeReceiver();
        for (const QString &code : {QStringLiteral("ЖЁ€"), QStringLiteral("ßü")}) {
            const QString text = contents(to);
            const QString error = typingError(code);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(arrived(to, text + code), text + code);
            QTRY_COMPARE_WITH_TIMEOUT(m_seat->keymap(), before, 10'000);
        }
    }

    // The GTK field ignores Ctrl+], so its key log shows the separator went as that chord:
    // bracketright with Control held, once per separator.
    void separatorIsControlBracket()
    {
        const qsizetype logged = test::labEvents(test::gtkReceiver).size();
        const Receiver to = receiver(test::gtkReceiver);
        const QString before = contents(to);
        const QString error = typingError(QStringLiteral("01\u001D91]\u001D"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(arrived(to, before + QStringLiteral("0191]")), before + QStringLiteral("0191]"));
        QCOMPARE(test::labPressesWithControl(test::gtkReceiver, logged, QStringLiteral("bracketright")),
                 (QList<bool>{true, false, true}));
    }

    // An X11 window of the Wayland session has the focus: XTest through XWayland, off-layout
    // characters included.
    void x11WindowGetsEveryCharacter_data() { codes(); }
    void x11WindowGetsEveryCharacter()
    {
        QFETCH(QString, code);
        const Receiver to = receiver(QStringLiteral("xterm-x11"));
        const QString before = contents(to);
        const QString error = typingError(code);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(arrived(to, before + typed(code, to)), before + typed(code, to));
    }

    // A native window has the focus and the compositor offers no way in: the code fails with
    // the reason, and no key arrives anywhere.
    void nativeWindowWithoutWayInFails()
    {
        const Receiver native = nativeReceiver();
        const Receiver x11 = receiver(QStringLiteral("xterm-x11"));
        const QString nativeBefore = contents(native);
        const QString x11Before = contents(x11);
        const auto failure = test::TypingRun([] { host::typeText(QStringLiteral("ABC-123")); }).result();
        QVERIFY2(failure, "typed with no way in");
        QCOMPARE(failure->code, QStringLiteral("no_way_in"));
        QVERIFY2(failure->message.startsWith(QStringLiteral("Активное окно — программа Wayland")), qPrintable(failure->message));
        QTest::qWait(1000);
        QCOMPARE(contents(native), nativeBefore);
        QCOMPARE(contents(x11), x11Before);
    }

private:
    std::unique_ptr<SeatKeymapWatch> m_seat;
    QByteArray m_seatKeymap;
};

QTEST_GUILESS_MAIN(WaylandTypingTest)
#include "wayland_typing_test.moc"

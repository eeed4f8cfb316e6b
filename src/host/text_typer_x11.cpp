#include "host/text_typer.h"

#include "core/platform/method_channel_host.h"
#include "host/typing_steps.h"
#include "host/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <thread>

// Characters whose keysym the active layout types as it is go through their own keys; only the
// others are bound to spare keys. Every mapping change makes every X client reload its keymap
// and opens a window in which a slow receiver reads keys with the wrong mapping, so the codes
// scanners mostly send (digits, lower-case Latin on a Latin layout) need none. A layout key is
// taken only where the X server's own rules give exactly that keysym under the current
// modifiers, CapsLock and group; anything else goes through a bound key, which no modifier
// changes. (Layouts name Cyrillic letters by their legacy keysyms, so those are bound.)

namespace zantrel::host {

namespace {

using namespace std::chrono_literals;

// How long a binding holds from the change to the next one (or the restore). Every receiver
// fetches the new keymap on reading the change notice (Qt), or on its first key after it (GTK);
// until then it reads keys with the mapping it holds, so a change made before it fetched turns
// the run's bound characters into whatever the keys mean by then. Measured under Xvfb on a busy
// 2-core machine with a Qt text field (key interval 0): its first fetch after start-up came up to
// 30-40 ms after the change (runs lost at 20 ms: 3 of 8, at 30 ms: 1 of 8, at 40 ms: 0 of 8),
// later ones within 10 ms. 100 ms leaves room for heavier receivers.
constexpr auto bindingHoldTime = 100ms;

// After each key press and each release. Receivers read the events in order whatever the pace
// (none lost at 0 under Xvfb); the pause spaces them for clients that forward keys
// asynchronously, such as to an input method.
constexpr auto keyEventInterval = 1ms;

struct DisplayClose
{
    void operator()(Display *display) const noexcept { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, DisplayClose>;

[[nodiscard]] KeySym keysymOf(char32_t character)
{
    const bool latin1 = (character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF);
    return latin1 ? KeySym(character) : KeySym(0x01000000 | character);
}

[[nodiscard]] QList<KeySym> keysymsOf(const QList<TypingStep> &steps)
{
    QList<KeySym> keysyms;
    for (const TypingStep &step : steps) {
        switch (step.kind) {
        case TypingStep::Kind::Text:
            for (const char32_t character : step.text.toUcs4()) {
                keysyms.append(keysymOf(character));
            }
            break;
        case TypingStep::Kind::Return:
            keysyms.append(XK_Return);
            break;
        case TypingStep::Kind::Tab:
            keysyms.append(XK_Tab);
            break;
        }
    }
    return keysyms;
}

[[nodiscard]] DisplayConnection openDisplay()
{
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty()) {
        throw platform::MethodCallError(
            QStringLiteral("no_display"),
            QStringLiteral("no X11 display: DISPLAY is not set, and simulated typing needs an X11 session"));
    }
    DisplayConnection display(XOpenDisplay(name.constData()));
    if (!display) {
        throw platform::MethodCallError(
            QStringLiteral("no_display"),
            QStringLiteral("cannot connect to the X11 display %1").arg(QString::fromLocal8Bit(name)));
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor)) {
        throw platform::MethodCallError(
            QStringLiteral("no_display"),
            QStringLiteral("the X11 display %1 has no XTEST extension, which simulated typing needs")
                .arg(QString::fromLocal8Bit(name)));
    }
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display.get(), &opcode, &event, &error, &major, &minor)) {
        throw platform::MethodCallError(
            QStringLiteral("no_display"),
            QStringLiteral("the X11 display %1 has no XKEYBOARD extension, which simulated typing needs")
                .arg(QString::fromLocal8Bit(name)));
    }
    return display;
}

void pressAndRelease(Display *display, KeyCode code)
{
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(keyEventInterval);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(keyEventInterval);
}

// Types keysyms[from, returned end): as many as need no more keys than there are to spare.
qsizetype typeRun(Display *display, X11Keyboard &keyboard, const QList<KeySym> &keysyms, qsizetype from)
{
    QHash<KeySym, KeyCode> keys;
    QList<KeySym> unbound;
    qsizetype end = from;
    for (; end < keysyms.size(); ++end) {
        const KeySym keysym = keysyms[end];
        if (keys.contains(keysym) || unbound.contains(keysym)) {
            continue;
        }
        if (const std::optional<KeyCode> key = keyboard.layoutKey(keysym)) {
            keys.insert(keysym, *key);
        } else if (unbound.size() < keyboard.spareKeyCount()) {
            unbound.append(keysym);
        } else {
            break;
        }
    }
    if (!unbound.isEmpty()) {
        keys.insert(keyboard.bind(unbound));
    }
    const auto boundAt = std::chrono::steady_clock::now();
    for (qsizetype i = from; i < end; ++i) {
        pressAndRelease(display, keys.value(keysyms[i]));
    }
    XSync(display, False);
    if (!unbound.isEmpty()) {
        std::this_thread::sleep_until(boundAt + bindingHoldTime);
    }
    return end;
}

} // namespace

void typeText(const QString &text)
{
    const QList<KeySym> keysyms = keysymsOf(typingSteps(text));
    // A connection of this call's own: calls come one at a time on a worker thread, and Xlib
    // connections are not shared across threads.
    const DisplayConnection display = openDisplay();
    X11Keyboard keyboard(display.get());
    for (qsizetype from = 0; from < keysyms.size();) {
        from = typeRun(display.get(), keyboard, keysyms, from);
    }
}

} // namespace zantrel::host

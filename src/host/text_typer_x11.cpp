#include "host/text_typer.h"

#include "core/platform/method_channel_host.h"
#include "host/typing_steps.h"
#include "host/x11_spare_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <thread>

// Every character, even one on the active layout, is typed through a spare key bound to its
// keysym: exact text matters more than the time a mapping change costs, and a bound key is
// immune to CapsLock, a held Shift and the active group, where typing through the layout's own
// keys would have to reproduce modifiers and levels of any layout.

namespace zantrel::host {

namespace {

using namespace std::chrono_literals;

// After the mapping changes, the receiver fetches the new keymap while reading the
// notification. Keys queued behind the notification are read after it, but a client that
// fetches late, or elsewhere than in its event order, would see them with the old mapping.
// Measured under Xvfb with a Qt text field: REPLACE.
const auto keymapReloadWait = std::chrono::microseconds(qEnvironmentVariableIntValue("ZT_RELOAD"));

// Between key events: REPLACE.
const auto keyEventInterval = std::chrono::microseconds(qEnvironmentVariableIntValue("ZT_KEY"));

// Before the mapping changes back, the receiver must have read every key while the keys still
// mean the characters typed: REPLACE.
const auto keysReadWait = std::chrono::microseconds(qEnvironmentVariableIntValue("ZT_SETTLE"));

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

// Types keysyms[from, returned end): as many as fit on the spare keys in one binding.
qsizetype typeRun(Display *display, X11SpareKeys &keys, const QList<KeySym> &keysyms, qsizetype from)
{
    QList<KeySym> distinct;
    qsizetype end = from;
    for (; end < keysyms.size(); ++end) {
        if (!distinct.contains(keysyms[end])) {
            if (distinct.size() == keys.count()) {
                break;
            }
            distinct.append(keysyms[end]);
        }
    }
    const QHash<KeySym, KeyCode> codes = keys.bind(distinct);
    std::this_thread::sleep_for(keymapReloadWait);
    for (qsizetype i = from; i < end; ++i) {
        pressAndRelease(display, codes.value(keysyms[i]));
    }
    XSync(display, False);
    std::this_thread::sleep_for(keysReadWait);
    return end;
}

} // namespace

void typeText(const QString &text)
{
    const QList<KeySym> keysyms = keysymsOf(typingSteps(text));
    // A connection of this call's own: calls come one at a time on a worker thread, and Xlib
    // connections are not shared across threads.
    const DisplayConnection display = openDisplay();
    if (keysyms.isEmpty()) {
        return;
    }
    X11SpareKeys keys(display.get());
    for (qsizetype from = 0; from < keysyms.size();) {
        from = typeRun(display.get(), keys, keysyms, from);
    }
}

} // namespace zantrel::host

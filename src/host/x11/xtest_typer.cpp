#include "host/x11/xtest_typer.h"

#include "host/typing_error.h"
#include "host/character_keysym.h"
#include "host/typing_steps.h"
#include "host/x11/x11_key_bindings.h"
#include "host/x11/x11_keyboard.h"
#include "host/x11/x11_typing_paths.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <memory>
#include <thread>

// A character on the active group of the configured layouts is typed with its own key and the
// level modifiers it needs; one on another group with that group locked for its key; only what
// no layout has goes through a key bound for it. The group separator is ']' found the same way,
// typed with a Control key held. Every mapping change makes every X client reload its keymap,
// and a slow receiver that reads keys after a later change reads them with that mapping: so
// bindings are few, kept across codes and left unchanged while in use.

namespace zantrel::host {

namespace {

using namespace std::chrono_literals;

// After each character. Receivers read the events in order whatever the pace (none lost at 0
// under Xvfb); the pause spaces them for clients that forward keys asynchronously, such as to
// an input method.
constexpr auto characterInterval = 1ms;

struct DisplayClose
{
    void operator()(Display *display) const noexcept { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, DisplayClose>;

enum class Path { OwnKey, OtherGroup, Rebinding };

struct PlannedKey
{
    char32_t character = 0; // on the key: ']' for the group separator
    bool control = false;   // held around the key: the group separator's Ctrl+]
    Path path = Path::OwnKey;
    KeyPlacement place;
};

[[nodiscard]] QList<PlannedKey> plan(const X11Keyboard &keyboard, const QSet<KeyCode> &lent,
                                     const QList<char32_t> &characters)
{
    QList<PlannedKey> keys;
    for (const char32_t typed : characters) {
        const char32_t character = characterOnKey(typed);
        const bool control = typed == groupSeparator;
        if (control && keyboard.controlKey() == 0) {
            throw TypingError(QStringLiteral("typing_failed"),
                              QStringLiteral("на клавиатуре X11 нет клавиши Control, а разделитель GS вводится как "
                                             "Ctrl+]: код не введён"));
        }
        if (const std::optional<KeyPlacement> place = keyboard.find(character, lent)) {
            const Path path = place->group == keyboard.state().group ? Path::OwnKey : Path::OtherGroup;
            keys.append({character, control, path, *place});
        } else {
            keys.append({character, control, Path::Rebinding, {}});
        }
    }
    return keys;
}

// Binds what no layout has and points those keys at the bound ones. A bound key has one
// group, which XKB uses whatever group is active.
void bindMissing(X11Keyboard &keyboard, X11KeyBindings &bindings, QList<PlannedKey> &keys)
{
    QList<KeySym> keysyms;
    for (const PlannedKey &key : keys) {
        if (key.path == Path::Rebinding) {
            keysyms.append(KeySym(keysymForCharacter(key.character)));
        }
    }
    if (keysyms.isEmpty()) {
        return;
    }
    const QHash<KeySym, KeySlot> bound = bindings.bind(keyboard, keysyms);
    for (PlannedKey &key : keys) {
        if (key.path == Path::Rebinding) {
            const KeySlot slot = bound.value(KeySym(keysymForCharacter(key.character)));
            key.place = {slot.key, keyboard.state().group, slot.level == 1 ? unsigned(ShiftMask) : 0U};
        }
    }
}

[[nodiscard]] DisplayConnection openDisplay()
{
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty()) {
        throw TypingError(
            QStringLiteral("no_display"),
            QStringLiteral("no X11 display: DISPLAY is not set, and simulated typing needs an X11 session"));
    }
    DisplayConnection display(XOpenDisplay(name.constData()));
    if (!display) {
        throw TypingError(
            QStringLiteral("no_display"),
            QStringLiteral("не удалось подключиться к дисплею X11 %1").arg(QString::fromLocal8Bit(name)));
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor)) {
        throw TypingError(
            QStringLiteral("no_display"),
            QStringLiteral("у дисплея X11 %1 нет расширения XTEST, без него ввод с клавиатуры невозможен")
                .arg(QString::fromLocal8Bit(name)));
    }
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display.get(), &opcode, &event, &error, &major, &minor)) {
        throw TypingError(
            QStringLiteral("no_display"),
            QStringLiteral("у дисплея X11 %1 нет расширения XKEYBOARD, без него ввод с клавиатуры невозможен")
                .arg(QString::fromLocal8Bit(name)));
    }
    return display;
}

// The user's CapsLock and other locked or latched modifiers would change the levels the keys
// are chosen for: they are off while typing and back, with the group, afterwards.
class StateSaved
{
public:
    StateSaved(Display *display, const XkbStateRec &state)
        : m_display(display)
        , m_state(state)
    {
        XkbLatchModifiers(display, XkbUseCoreKbd, 0xFF, 0);
        XkbLockModifiers(display, XkbUseCoreKbd, 0xFF, 0);
    }
    StateSaved(const StateSaved &) = delete;
    StateSaved &operator=(const StateSaved &) = delete;
    ~StateSaved()
    {
        XkbLockGroup(m_display, XkbUseCoreKbd, m_state.locked_group);
        XkbLockModifiers(m_display, XkbUseCoreKbd, 0xFF, m_state.locked_mods);
        XSync(m_display, False);
    }

private:
    Display *m_display;
    XkbStateRec m_state;
};

void typeKeys(Display *display, const X11Keyboard &keyboard, const QList<PlannedKey> &keys)
{
    const StateSaved saved(display, keyboard.state());
    int group = keyboard.state().group;
    for (const PlannedKey &key : keys) {
        if (key.place.group != group) {
            group = key.place.group;
            XkbLockGroup(display, XkbUseCoreKbd, group);
        }
        QList<KeyCode> modifiers;
        if (key.control) {
            modifiers.append(keyboard.controlKey());
        }
        for (unsigned int mask = key.place.modifiers; mask != 0; mask &= mask - 1) {
            modifiers.append(keyboard.modifierKey(mask & -mask));
        }
        for (const KeyCode modifier : modifiers) {
            XTestFakeKeyEvent(display, modifier, True, CurrentTime);
        }
        XTestFakeKeyEvent(display, key.place.key, True, CurrentTime);
        XTestFakeKeyEvent(display, key.place.key, False, CurrentTime);
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it) {
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        }
        XFlush(display);
        std::this_thread::sleep_for(characterInterval);
    }
}

[[nodiscard]] QString describe(const PlannedKey &key)
{
    const QString character = key.control                ? QStringLiteral("GS as Ctrl+]")
                              : key.character == U'\r' ? QStringLiteral("Return")
                              : key.character == U'\t' ? QStringLiteral("Tab")
                                                       : QString::fromUcs4(&key.character, 1);
    switch (key.path) {
    case Path::OwnKey:
        return QStringLiteral("%1: own key %2 mods 0x%3").arg(character).arg(key.place.key).arg(key.place.modifiers, 0, 16);
    case Path::OtherGroup:
        return QStringLiteral("%1: group %2 key %3 mods 0x%4")
            .arg(character)
            .arg(key.place.group + 1)
            .arg(key.place.key)
            .arg(key.place.modifiers, 0, 16);
    case Path::Rebinding:
        return QStringLiteral("%1: rebinding").arg(character);
    }
    Q_UNREACHABLE();
}

} // namespace

void XTestTyper::type(const QString &text)
{
    const QList<char32_t> characters = typedCharacters(text);
    // A connection of this call's own: calls come one at a time on a worker thread, and Xlib
    // connections are not shared across threads.
    const DisplayConnection display = openDisplay();
    X11KeyBindings &bindings = X11KeyBindings::instance();
    const auto lock = bindings.lock();
    X11Keyboard keyboard(display.get());
    const QList<PlannedKey> keys = plan(keyboard, bindings.lentKeys(keyboard), characters);
    // More characters off the layouts than keys to bind them to: in runs, each bound at once.
    const qsizetype capacity = std::max<qsizetype>(1, bindings.capacity(keyboard));
    for (qsizetype from = 0; from < keys.size();) {
        QList<KeySym> bound;
        qsizetype end = from;
        for (; end < keys.size(); ++end) {
            if (keys[end].path != Path::Rebinding) {
                continue;
            }
            const KeySym keysym = KeySym(keysymForCharacter(keys[end].character));
            if (!bound.contains(keysym) && bound.size() == capacity) {
                break;
            }
            bound.append(keysym);
        }
        QList<PlannedKey> run = keys.mid(from, end - from);
        bindMissing(keyboard, bindings, run);
        typeKeys(display.get(), keyboard, run);
        bindings.used(bound);
        from = end;
    }
}

QString x11TypingPaths(const QString &text)
{
    const DisplayConnection display = openDisplay();
    X11KeyBindings &bindings = X11KeyBindings::instance();
    const auto lock = bindings.lock();
    const X11Keyboard keyboard(display.get());
    QStringList paths;
    for (const PlannedKey &key : plan(keyboard, bindings.lentKeys(keyboard), typedCharacters(text))) {
        paths.append(describe(key));
    }
    paths.removeDuplicates();
    return QStringLiteral("group %1 active; ").arg(keyboard.state().group + 1) + paths.join(QStringLiteral("; "));
}

} // namespace zantrel::host

#pragma once

#include <QHash>
#include <QList>

// Include after any Qt header: the X11 headers define macros (Bool, False, None) that break Qt's.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

namespace zantrel::host {

// The X11 keyboard as typing sees it: the keys of the active layout, read once with the
// modifier and group state, and the keys without symbols, lent out to type any other keysym.
// Every key lent is emptied again when this object goes, so the mapping never stays changed.
class X11Keyboard
{
public:
    // Fails with platform::MethodCallError when the mapping cannot be read or has no key to spare.
    explicit X11Keyboard(Display *display);
    X11Keyboard(const X11Keyboard &) = delete;
    X11Keyboard &operator=(const X11Keyboard &) = delete;
    ~X11Keyboard();

    // The key that types the keysym as it is, without pressing anything else, if the active
    // layout has one.
    [[nodiscard]] std::optional<KeyCode> layoutKey(KeySym keysym) const;

    [[nodiscard]] qsizetype spareKeyCount() const { return m_spareKeys.size(); }

    // Binds distinct keysyms, at most spareKeyCount() of them, in one mapping change that also
    // empties the keys of the previous binding; returns once the X server has applied it, with
    // the key of each keysym.
    [[nodiscard]] QHash<KeySym, KeyCode> bind(const QList<KeySym> &keysyms);

private:
    struct KeyboardFree
    {
        void operator()(XkbDescPtr keyboard) const noexcept { XkbFreeKeyboard(keyboard, 0, True); }
    };

    [[nodiscard]] bool apply(qsizetype keyCount);

    Display *m_display;
    std::unique_ptr<XkbDescRec, KeyboardFree> m_keyboard;
    XkbStateRec m_state{};
    QList<KeyCode> m_spareKeys; // ascending, so one change spans the fewest keys
    qsizetype m_bound = 0;      // how many of m_spareKeys hold a keysym
};

} // namespace zantrel::host

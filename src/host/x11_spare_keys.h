#pragma once

#include <QHash>
#include <QList>

// Include after any Qt header: the X11 headers define macros (Bool, False, None) that break Qt's.
#include <X11/XKBlib.h>

#include <memory>

namespace zantrel::host {

// The keys of the X11 keyboard that have no symbols, lent out to type characters. A bound key
// gives its one keysym whatever Shift or CapsLock says, and every key lent is emptied again when
// this object goes, so the keyboard mapping never stays changed.
class X11SpareKeys
{
public:
    // Fails with platform::MethodCallError when the keyboard has no key to spare.
    explicit X11SpareKeys(Display *display);
    X11SpareKeys(const X11SpareKeys &) = delete;
    X11SpareKeys &operator=(const X11SpareKeys &) = delete;
    ~X11SpareKeys();

    [[nodiscard]] qsizetype count() const { return m_keys.size(); }

    // Binds distinct keysyms, at most count() of them, in one mapping change that also empties
    // the keys of the previous binding; waits until the X server has applied it. Returns the
    // key code of each keysym.
    [[nodiscard]] QHash<KeySym, KeyCode> bind(const QList<KeySym> &keysyms);

private:
    struct KeyboardFree
    {
        void operator()(XkbDescPtr keyboard) const noexcept { XkbFreeKeyboard(keyboard, 0, True); }
    };

    bool apply(qsizetype keyCount);

    Display *m_display;
    std::unique_ptr<XkbDescRec, KeyboardFree> m_keyboard;
    QList<KeyCode> m_keys; // ascending, so one change spans the fewest keys
    qsizetype m_bound = 0; // how many of m_keys hold a keysym
};

} // namespace zantrel::host

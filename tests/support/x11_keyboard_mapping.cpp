/*
 * Reads the X server's key table as one list of keysyms per keycode, and picks from a later
 * reading the keys that were bound in an earlier one.
 */
#include "support/x11_keyboard_mapping.h"

#include <algorithm>

namespace zantrel::test {

QList<QList<KeySym>> keyboardMapping(Display *display)
{
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perKey = 0;
    KeySym *keysyms = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perKey);
    QList<QList<KeySym>> mapping;
    // Xlib returns one flat array: with perKey 7, key 2 takes entries 14 to 20.
    for (int key = 0; key <= maxCode - minCode; ++key) {
        mapping.append(QList<KeySym>(keysyms + key * perKey, keysyms + (key + 1) * perKey));
    }
    XFree(keysyms);
    return mapping;
}

QList<QList<KeySym>> layoutKeys(const QList<QList<KeySym>> &before, const QList<QList<KeySym>> &now)
{
    QList<QList<KeySym>> keys;
    for (qsizetype i = 0; i < before.size() && i < now.size(); ++i) {
        // Judged by the earlier reading, so a key that has since lost its symbols is still
        // returned.
        if (std::ranges::any_of(before[i], [](KeySym keysym) { return keysym != NoSymbol; })) {
            keys.append(now[i]);
        }
    }
    return keys;
}

} // namespace zantrel::test

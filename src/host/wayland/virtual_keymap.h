#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

namespace zantrel::host {

// A keymap of the code's own: one key per distinct character, the character on its first
// level, so each types with no modifier whatever layouts the user has. Return and Tab stand
// for '\r' and '\t'; the group separator is typed on the key of ']', which `keys` holds.
struct VirtualKeymap
{
    QByteArray text;                // XKB text format, for wl_keyboard / virtual keyboards
    QHash<char32_t, quint32> keys;  // evdev key code (XKB key code minus 8) of each character
};

// At most this many characters in one keymap: X11 clients of the same seat (XWayland) see only
// key codes up to 255.
inline constexpr qsizetype virtualKeymapCapacity = 200;

[[nodiscard]] VirtualKeymap virtualKeymap(const QList<char32_t> &characters);

// The characters from `from` on, up to as many distinct ones as one keymap holds: a code with
// more is typed in runs, each with a keymap of its own.
[[nodiscard]] QList<char32_t> keymapRun(const QList<char32_t> &characters, qsizetype from);

} // namespace zantrel::host

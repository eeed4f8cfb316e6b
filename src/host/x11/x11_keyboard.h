#pragma once

#include <QHash>
#include <QList>
#include <QSet>

// Include after any Qt header: the X11 headers define macros (Bool, False, None) that break Qt's.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <array>
#include <memory>
#include <optional>

namespace zantrel::host {

// Where a character sits on the configured layouts: its key, the group and the real modifiers
// to hold for its shift level.
struct KeyPlacement
{
    KeyCode key = 0;
    int group = 0;
    unsigned int modifiers = 0;
};

// A key and its shift level, as bound keys hold a keysym: level 1 is typed with Shift.
struct KeySlot
{
    KeyCode key = 0;
    int level = 0;

    friend bool operator==(const KeySlot &, const KeySlot &) = default;
};
using BoundKeysyms = std::array<KeySym, 2>; // by level

// The X11 keyboard as typing sees it, read once per code: every group and shift level of every
// key, the modifier and group state, the keys that press Shift and the other level modifiers,
// and the keys without symbols that may be lent out to type what no layout has.
class X11Keyboard
{
public:
    // Fails with TypingError when the mapping cannot be read.
    explicit X11Keyboard(Display *display);
    X11Keyboard(const X11Keyboard &) = delete;
    X11Keyboard &operator=(const X11Keyboard &) = delete;

    // The key for the character (a Unicode code point; '\r' for Return, '\t' for Tab), skipping
    // the keys in `lent`: on the active group if it has one, else on another group; the fewest
    // modifiers first. Legacy and Unicode keysyms of the same character both count.
    [[nodiscard]] std::optional<KeyPlacement> find(char32_t character, const QSet<KeyCode> &lent) const;

    // A key that holds the real modifier while pressed (Shift, Level3...).
    [[nodiscard]] KeyCode modifierKey(unsigned int modifier) const { return m_modifierKeys.value(modifier); }

    // A key that holds Control while pressed, for Ctrl+]; 0 when the keyboard has none. Apart
    // from the level modifiers: no character's level is chosen with it.
    [[nodiscard]] KeyCode controlKey() const { return m_controlKey; }

    [[nodiscard]] const XkbStateRec &state() const { return m_state; }

    // The keysym in the first group at the slot's level, NoSymbol where there is none.
    [[nodiscard]] KeySym keysymAt(KeySlot slot) const;

    // How many keysyms a bound key holds: two where a Shift key picks the second.
    [[nodiscard]] int boundLevels() const { return m_modifierKeys.contains(ShiftMask) ? 2 : 1; }

    // Keys without symbols and outside the modifier map: pressing them changes nothing.
    [[nodiscard]] QList<KeyCode> emptyKeys() const;

    // Sets each key to type its keysyms, the second with Shift (all NoSymbol: empties it), in
    // one mapping change, and returns once the X server has notified this connection of it;
    // false if the server refused or never confirmed it.
    [[nodiscard]] bool setKeys(const QHash<KeyCode, BoundKeysyms> &keys);

private:
    struct KeyboardFree
    {
        void operator()(XkbDescPtr keyboard) const noexcept { XkbFreeKeyboard(keyboard, 0, True); }
    };

    void indexKeys();
    [[nodiscard]] std::optional<unsigned int> modifiersForLevel(KeyCode key, int group, int level) const;
    [[nodiscard]] bool waitForMapNotify();

    Display *m_display;
    int m_eventBase = 0;
    std::unique_ptr<XkbDescRec, KeyboardFree> m_keyboard;
    XkbStateRec m_state{};
    QHash<unsigned int, KeyCode> m_modifierKeys;
    KeyCode m_controlKey = 0;
    QHash<char32_t, QList<KeyPlacement>> m_placements; // every place of a character, best first
};

} // namespace zantrel::host

// Qt first: the X11 headers define macros (Bool, False, None) that break Qt's.
#include "host/typing_error.h"

#include "host/x11/x11_keyboard.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <tuple>

namespace zantrel::host {

namespace {

// X errors arrive asynchronously; Xlib's default handler would end the process on a refusal.
std::atomic_bool changeRefused = false;

// Stays installed only while setKeys changes the mapping. The flag can be trusted only after an
// XSync, which brings in the errors of the requests before it.
int recordRefusal(Display *, XErrorEvent *)
{
    changeRefused = true;
    return 0;
}

// The group of the key's own that XKB uses while the keyboard is in `group`.
[[nodiscard]] int effectiveGroup(XkbDescPtr keyboard, KeyCode key, int group)
{
    const int groups = XkbKeyNumGroups(keyboard, key);
    if (group < groups) {
        return group;
    }
    const unsigned char info = XkbKeyGroupInfo(keyboard, key);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange: {
        const int redirect = XkbOutOfRangeGroupNumber(info);
        // A redirect to a group the key does not have falls back to its first.
        return redirect < groups ? redirect : 0;
    }
    default:
        // The remaining action wraps: under group index 2 a key with two groups uses group 0,
        // where clamping would give 1. The caller skips keys without groups, so the divisor is not
        // zero.
        return group % groups;
    }
}

// The shift level XKB picks for the key's type under these modifiers.
[[nodiscard]] int levelOf(XkbKeyTypePtr type, unsigned int modifiers)
{
    // Modifiers the type ignores must not spoil the match: with a mask of Shift, Control+Shift is
    // looked up as Shift alone.
    const unsigned int relevant = modifiers & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        if (type->map[i].active && type->map[i].mods.mask == relevant) {
            return type->map[i].level;
        }
    }
    // A combination the type does not list gives the first level.
    return 0;
}

} // namespace

X11Keyboard::X11Keyboard(Display *display)
    : m_display(display)
    , m_keyboard(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd))
{
    int opcode = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!m_keyboard || !XkbQueryExtension(display, &opcode, &m_eventBase, &error, &major, &minor)
        || XkbGetState(display, XkbUseCoreKbd, &m_state) != Success) {
        throw TypingError(QStringLiteral("typing_failed"),
                          QStringLiteral("не удалось прочитать раскладку клавиатуры X11"));
    }
    indexKeys();
}

// Works in two passes, because modifiersForLevel can only offer modifiers whose keys the first
// pass has found. The second pass lists each place a character can be typed, and the final sort
// puts the best place first for find.
void X11Keyboard::indexKeys()
{
    XkbDescPtr keyboard = m_keyboard.get();
    int groups = 1;
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        groups = std::max(groups, int(XkbKeyNumGroups(keyboard, KeyCode(code))));
        const unsigned char modifiers = keyboard->map->modmap[code];
        if (modifiers == 0 || XkbKeyNumGroups(keyboard, KeyCode(code)) == 0) {
            continue;
        }
        const KeySym keysym = XkbKeySymEntry(keyboard, KeyCode(code), 0, 0);
        // The comparison is exact: a key that also sets another modifier is passed over.
        if (modifiers == ControlMask && (keysym == XK_Control_L || keysym == XK_Control_R) && m_controlKey == 0) {
            m_controlKey = KeyCode(code);
        }
        const bool levelShift = keysym == XK_Shift_L || keysym == XK_Shift_R || keysym == XK_ISO_Level3_Shift
                             || keysym == XK_ISO_Level5_Shift;
        // One bit means that pressing the key sets this modifier and no other. The first key found
        // for a bit is kept.
        if (levelShift && std::has_single_bit(modifiers) && !m_modifierKeys.contains(modifiers)) {
            m_modifierKeys.insert(modifiers, KeyCode(code));
        }
    }
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        const KeyCode key = KeyCode(code);
        if (keyboard->map->modmap[code] != 0 || XkbKeyNumGroups(keyboard, key) == 0) {
            continue;
        }
        // Runs over the keyboard's groups, not the key's: with two layouts, a key with a single
        // group is listed for groups 0 and 1, both read from its own group 0.
        for (int group = 0; group < groups; ++group) {
            const int own = effectiveGroup(keyboard, key, group);
            for (int level = 0; level < XkbKeyGroupWidth(keyboard, key, own); ++level) {
                const KeySym keysym = XkbKeySymEntry(keyboard, key, level, own);
                // Keypad keys change with NumLock; the main keys type the same characters.
                if (keysym == NoSymbol || IsKeypadKey(keysym)) {
                    continue;
                }
                const char32_t character = xkb_keysym_to_utf32(keysym);
                const std::optional<unsigned int> modifiers = modifiersForLevel(key, own, level);
                if (character != 0 && modifiers) {
                    // The group stored is the one the keyboard must be in, which can differ from
                    // the key's own group that the level was read from.
                    m_placements[character].append({key, group, *modifiers});
                }
            }
        }
    }
    const int active = m_state.group;
    for (QList<KeyPlacement> &places : m_placements) {
        // Staying in the active group outweighs fewer modifiers: with group 1 active, a Shift
        // place in group 1 comes before a plain one in group 0. Equal places keep the order of
        // their key codes.
        std::stable_sort(places.begin(), places.end(), [active](const KeyPlacement &a, const KeyPlacement &b) {
            return std::tuple(a.group != active, std::popcount(a.modifiers), a.group)
                 < std::tuple(b.group != active, std::popcount(b.modifiers), b.group);
        });
    }
}

std::optional<unsigned int> X11Keyboard::modifiersForLevel(KeyCode key, int group, int level) const
{
    XkbKeyTypePtr type = XkbKeyKeyType(m_keyboard.get(), key, group);
    if (levelOf(type, 0) == level) {
        return 0U;
    }
    unsigned int pressable = 0;
    for (auto it = m_modifierKeys.cbegin(); it != m_modifierKeys.cend(); ++it) {
        pressable |= it.key();
    }
    std::optional<unsigned int> fewest;
    for (int i = 0; i < type->map_count; ++i) {
        const unsigned int mask = type->map[i].mods.mask;
        // An entry counts only if keys in m_modifierKeys can produce its whole mask: with Shift
        // (0x01) alone pressable, a mask of 0x81 leaves 0x80 over and is rejected. levelOf must
        // agree, since an earlier entry with the same mask would win. If no entry is left, the
        // result is empty and indexKeys drops the place.
        if (type->map[i].active && type->map[i].level == level && (mask & ~pressable) == 0 && levelOf(type, mask) == level
            && (!fewest || std::popcount(mask) < std::popcount(*fewest))) {
            fewest = mask;
        }
    }
    return fewest;
}

// Lent keys are skipped because their keysyms are temporary and may be replaced. The places are
// sorted, so the first one left is the best.
std::optional<KeyPlacement> X11Keyboard::find(char32_t character, const QSet<KeyCode> &lent) const
{
    for (const KeyPlacement &place : m_placements.value(character)) {
        if (!lent.contains(place.key)) {
            return place;
        }
    }
    return std::nullopt;
}

// Reads group 0, the one setKeys writes, from the local copy of the map rather than from the
// server.
KeySym X11Keyboard::keysymAt(KeySlot slot) const
{
    XkbDescPtr keyboard = m_keyboard.get();
    return XkbKeyNumGroups(keyboard, slot.key) == 0 || XkbKeyGroupWidth(keyboard, slot.key, 0) <= slot.level
             ? NoSymbol
             : XkbKeySymEntry(keyboard, slot.key, slot.level, 0);
}

QList<KeyCode> X11Keyboard::emptyKeys() const
{
    QList<KeyCode> keys;
    for (int code = m_keyboard->min_key_code; code <= m_keyboard->max_key_code; ++code) {
        // A key in the modifier map would change the state when pressed, even without symbols.
        if (XkbKeyNumGroups(m_keyboard.get(), KeyCode(code)) == 0 && m_keyboard->map->modmap[code] == 0) {
            keys.append(KeyCode(code));
        }
    }
    return keys;
}

bool X11Keyboard::setKeys(const QHash<KeyCode, BoundKeysyms> &keys)
{
    if (keys.isEmpty()) {
        // Without a change no notice would come, and waitForMapNotify would run into its deadline.
        return true;
    }
    KeyCode first = 255;
    KeyCode last = 0;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        // Typing turns CapsLock off, so Shift alone picks the level.
        int types[XkbNumKbdGroups] = {XkbTwoLevelIndex};
        // A pair of NoSymbol leaves the key with no group at all, which is how emptyKeys
        // recognises a key free to bind.
        const int groups = it.value() == BoundKeysyms{NoSymbol, NoSymbol} ? 0 : 1;
        if (XkbChangeTypesOfKey(m_keyboard.get(), it.key(), groups, XkbGroup1Mask, types, nullptr) != Success) {
            return false;
        }
        if (groups > 0) {
            // Fetched only after the type change, which may move the key's symbols to another
            // place in the map.
            KeySym *symbols = XkbKeySymsPtr(m_keyboard.get(), it.key());
            symbols[0] = it.value()[0];
            symbols[1] = it.value()[1];
        }
        first = std::min(first, it.key());
        last = std::max(last, it.key());
    }
    // Selected before the change so that its notice cannot be missed. The XSync then discards the
    // queued events, or an older notice could pass for this one.
    XkbSelectEventDetails(m_display, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask, XkbKeySymsMask);
    XSync(m_display, True);
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = first;
    // The request covers one unbroken range: changing keys 90 and 93 sends four keys, with 91 and
    // 92 as the local copy has them.
    changes.num_key_syms = last - first + 1;
    changeRefused = false;
    const auto previous = XSetErrorHandler(recordRefusal);
    bool sent = XkbChangeMap(m_display, m_keyboard.get(), &changes);
    // Waits for the server to process the change, so a refusal arrives while recordRefusal is
    // still installed.
    XSync(m_display, False);
    if (!sent || changeRefused) {
        // XWayland refuses XKB's map change from a client (BadValue) but takes the core
        // protocol's, which every X server must; it picks the key's type from its keysyms.
        changeRefused = false;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            KeySym symbols[] = {it.value()[0], it.value()[1]};
            XChangeKeyboardMapping(m_display, it.key(), 2, symbols, 1);
        }
        XSync(m_display, False);
        sent = true;
    }
    XSetErrorHandler(previous);
    // The order matters: after a refusal there is no notice to wait for.
    return sent && !changeRefused && waitForMapNotify();
}

// The server sends the notice to every client that asked for it at once, ours among them: once
// it is here, a receiver's next read of its events brings the change.
bool X11Keyboard::waitForMapNotify()
{
    // Fixed once for the whole wait, so a stream of unrelated events cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Xlib's queue is emptied before polling, because events it has already read no longer
        // make the socket readable. Events other than the notice are dropped.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // All XKB events share one event type, and the kind is in xkb_type.
            if (event.type == m_eventBase && reinterpret_cast<XkbEvent *>(&event)->any.xkb_type == XkbMapNotify) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
        // The result is not needed: after a timeout or an interruption the loop checks the queue
        // and the deadline again.
        poll(&connection, 1, int(left.count()));
    }
}

} // namespace zantrel::host

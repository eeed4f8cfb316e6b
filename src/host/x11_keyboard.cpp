// Qt first: the X11 headers define macros (Bool, False, None) that break Qt's.
#include "core/platform/method_channel_host.h"

#include "host/x11_keyboard.h"

namespace zantrel::host {

namespace {

platform::MethodCallError mappingFailure(const QString &message)
{
    return platform::MethodCallError(QStringLiteral("typing_failed"), message);
}

// The shift level XKB picks for the key in the group under these modifiers.
[[nodiscard]] int levelOf(XkbDescPtr keyboard, KeyCode code, int group, unsigned int modifiers)
{
    const XkbKeyTypePtr type = XkbKeyKeyType(keyboard, code, group);
    const unsigned int relevant = modifiers & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec &entry = type->map[i];
        if (entry.active && entry.mods.mask == relevant) {
            return entry.level;
        }
    }
    return 0;
}

[[nodiscard]] bool hasCase(KeySym keysym)
{
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(keysym, &lower, &upper);
    return lower != upper;
}

} // namespace

X11Keyboard::X11Keyboard(Display *display)
    : m_display(display)
    , m_keyboard(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd))
{
    if (!m_keyboard || XkbGetState(display, XkbUseCoreKbd, &m_state) != Success) {
        throw mappingFailure(QStringLiteral("cannot read the keyboard mapping of the X11 display"));
    }
    for (int code = m_keyboard->min_key_code; code <= m_keyboard->max_key_code; ++code) {
        // A key in the modifier map would change the state when pressed, even without symbols.
        if (XkbKeyNumGroups(m_keyboard.get(), code) == 0 && m_keyboard->map->modmap[code] == 0) {
            m_spareKeys.append(KeyCode(code));
        }
    }
    if (m_spareKeys.isEmpty()) {
        throw mappingFailure(QStringLiteral("the X11 keyboard has no key without symbols to type with"));
    }
}

X11Keyboard::~X11Keyboard()
{
    if (m_bound > 0) {
        int types[XkbNumKbdGroups] = {};
        for (qsizetype i = 0; i < m_bound; ++i) {
            XkbChangeTypesOfKey(m_keyboard.get(), m_spareKeys[i], 0, XkbGroup1Mask, types, nullptr);
        }
        (void)apply(m_bound);
    }
}

std::optional<KeyCode> X11Keyboard::layoutKey(KeySym keysym) const
{
    // Clients upper-case a cased keysym themselves while CapsLock is on (xkbcommon): such a
    // letter is exact only on a bound key.
    if ((m_state.mods & LockMask) != 0 && hasCase(keysym)) {
        return std::nullopt;
    }
    XkbDescPtr keyboard = m_keyboard.get();
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        const KeyCode key = KeyCode(code);
        if (m_state.group >= XkbKeyNumGroups(keyboard, key) || m_spareKeys.contains(key)) {
            continue;
        }
        const int level = levelOf(keyboard, key, m_state.group, m_state.mods);
        if (level < XkbKeyGroupWidth(keyboard, key, m_state.group)
            && XkbKeySymEntry(keyboard, key, level, m_state.group) == keysym) {
            return key;
        }
    }
    return std::nullopt;
}

QHash<KeySym, KeyCode> X11Keyboard::bind(const QList<KeySym> &keysyms)
{
    Q_ASSERT(keysyms.size() <= m_spareKeys.size());
    // Alphabetic keys consume Shift and Lock: with the keysym on both levels, neither a held
    // Shift nor CapsLock changes it, and clients skip their CapsLock upper-casing.
    int types[XkbNumKbdGroups] = {XkbAlphabeticIndex};
    QHash<KeySym, KeyCode> codes;
    for (qsizetype i = 0; i < keysyms.size(); ++i) {
        const KeyCode code = m_spareKeys[i];
        if (XkbChangeTypesOfKey(m_keyboard.get(), code, 1, XkbGroup1Mask, types, nullptr) != Success) {
            throw mappingFailure(QStringLiteral("cannot bind a keysym to a key of the X11 keyboard"));
        }
        KeySym *symbols = XkbKeySymsPtr(m_keyboard.get(), code);
        symbols[0] = keysyms[i];
        symbols[1] = keysyms[i];
        codes.insert(keysyms[i], code);
    }
    for (qsizetype i = keysyms.size(); i < m_bound; ++i) {
        XkbChangeTypesOfKey(m_keyboard.get(), m_spareKeys[i], 0, XkbGroup1Mask, types, nullptr);
    }
    // Until the server confirms, the destructor empties every key this change may have bound.
    m_bound = std::max(keysyms.size(), m_bound);
    if (!apply(m_bound)) {
        throw mappingFailure(QStringLiteral("the X11 display refused to change the keyboard mapping"));
    }
    m_bound = keysyms.size();
    return codes;
}

bool X11Keyboard::apply(qsizetype keyCount)
{
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = m_spareKeys.front();
    changes.num_key_syms = m_spareKeys[keyCount - 1] - m_spareKeys.front() + 1;
    const bool sent = XkbChangeMap(m_display, m_keyboard.get(), &changes);
    XSync(m_display, False);
    return sent;
}

} // namespace zantrel::host

// Qt first: the X11 headers define macros (Bool, False, None) that break Qt's.
#include "core/platform/method_channel_host.h"

#include "host/x11_spare_keys.h"

namespace zantrel::host {

namespace {

platform::MethodCallError mappingRefused()
{
    return platform::MethodCallError(QStringLiteral("typing_failed"),
                                     QStringLiteral("the X11 display refused to change the keyboard mapping"));
}

} // namespace

X11SpareKeys::X11SpareKeys(Display *display)
    : m_display(display)
    , m_keyboard(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd))
{
    if (!m_keyboard) {
        throw platform::MethodCallError(QStringLiteral("typing_failed"),
                                        QStringLiteral("cannot read the keyboard mapping of the X11 display"));
    }
    for (int code = m_keyboard->min_key_code; code <= m_keyboard->max_key_code; ++code) {
        // A key in the modifier map would change the state when pressed, even without symbols.
        if (XkbKeyNumGroups(m_keyboard.get(), code) == 0 && m_keyboard->map->modmap[code] == 0) {
            m_keys.append(KeyCode(code));
        }
    }
    if (m_keys.isEmpty()) {
        throw platform::MethodCallError(QStringLiteral("typing_failed"),
                                        QStringLiteral("the X11 keyboard has no key without symbols to type with"));
    }
}

X11SpareKeys::~X11SpareKeys()
{
    if (m_bound > 0) {
        int types[XkbNumKbdGroups] = {};
        for (qsizetype i = 0; i < m_bound; ++i) {
            XkbChangeTypesOfKey(m_keyboard.get(), m_keys[i], 0, XkbGroup1Mask, types, nullptr);
        }
        apply(m_bound);
    }
}

QHash<KeySym, KeyCode> X11SpareKeys::bind(const QList<KeySym> &keysyms)
{
    Q_ASSERT(keysyms.size() <= m_keys.size());
    // Alphabetic keys consume Shift and Lock: with the keysym on both levels, neither a held
    // Shift nor CapsLock changes it, and clients (xkbcommon) skip their CapsLock upper-casing.
    int types[XkbNumKbdGroups] = {XkbAlphabeticIndex};
    QHash<KeySym, KeyCode> codes;
    for (qsizetype i = 0; i < keysyms.size(); ++i) {
        const KeyCode code = m_keys[i];
        if (XkbChangeTypesOfKey(m_keyboard.get(), code, 1, XkbGroup1Mask, types, nullptr) != Success) {
            throw mappingRefused();
        }
        KeySym *symbols = XkbKeySymsPtr(m_keyboard.get(), code);
        symbols[0] = keysyms[i];
        symbols[1] = keysyms[i];
        codes.insert(keysyms[i], code);
    }
    for (qsizetype i = keysyms.size(); i < m_bound; ++i) {
        XkbChangeTypesOfKey(m_keyboard.get(), m_keys[i], 0, XkbGroup1Mask, types, nullptr);
    }
    const qsizetype changed = std::max(keysyms.size(), m_bound);
    m_bound = changed; // until the server confirms, the destructor empties all of them
    if (!apply(changed)) {
        throw mappingRefused();
    }
    m_bound = keysyms.size();
    return codes;
}

bool X11SpareKeys::apply(qsizetype keyCount)
{
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = m_keys.front();
    changes.num_key_syms = m_keys[keyCount - 1] - m_keys.front() + 1;
    const bool sent = XkbChangeMap(m_display, m_keyboard.get(), &changes);
    XSync(m_display, False);
    return sent;
}

} // namespace zantrel::host

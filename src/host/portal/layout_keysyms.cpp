/*
 * Turns an xkb layout into a table from character to keysym by compiling its keymap with xkbcommon
 * and walking the keys on the plain and Shift levels. The tables are built on first request and
 * shared by the whole process; lookups afterwards only read them. The xkbcommon objects live just
 * as long as the constructor and are released when it throws, too.
 */
#include "host/portal/layout_keysyms.h"

#include "host/typing_error.h"

#include <xkbcommon/xkbcommon.h>

#include <QMutex>

#include <map>
#include <memory>

namespace zantrel::host {

namespace {

struct ContextFree
{
    void operator()(xkb_context *context) const noexcept { xkb_context_unref(context); }
};

struct KeymapFree
{
    void operator()(xkb_keymap *keymap) const noexcept { xkb_keymap_unref(keymap); }
};

} // namespace

QString XkbLayout::name() const
{
    return variant.isEmpty() ? layout : QStringLiteral("%1(%2)").arg(layout, variant);
}

LayoutKeysyms::LayoutKeysyms(const XkbLayout &layout)
{
    // The flag keeps XKB_DEFAULT_* environment variables from standing in for empty names.
    const std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context) {
        // The failure below says it for the user.
        xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    }
    const QByteArray name = layout.layout.toUtf8();
    const QByteArray variant = layout.variant.toUtf8();
    const xkb_rule_names names{"evdev", "pc105", name.constData(), variant.constData(), ""};
    const std::unique_ptr<xkb_keymap, KeymapFree> keymap(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr);
    // A name such as "us,ru" would compile to two layouts, while the loop below reads only layout
    // 0.
    if (!keymap || xkb_keymap_num_layouts(keymap.get()) != 1) {
        throw TypingError(
            QStringLiteral("unknown_layout"),
            QStringLiteral("раскладка %1 не найдена в описаниях раскладок xkb: код не введён").arg(layout.name()));
    }
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
    // Plain before Shift, so a character found on both levels keeps the plain keysym unless a
    // later one is its own.
    for (const xkb_level_index_t level : {0U, 1U}) {
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= last; ++key) {
            const xkb_keysym_t *syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &syms);
            if (count != 1) {
                continue;
            }
            const char32_t character = xkb_keysym_to_utf32(syms[0]);
            // Drops keys without a character, such as Shift, which give 0, and control characters
            // such as Return and Tab.
            if (character < 0x20 || character == 0x7f) {
                continue;
            }
            // The character's own keysym over the keypad's (KP_Multiply for '*').
            if (!m_keysyms.contains(character) || syms[0] == xkb_utf32_to_keysym(character)) {
                m_keysyms.insert(character, syms[0]);
            }
        }
    }
}

const LayoutKeysyms &LayoutKeysyms::of(const XkbLayout &layout)
{
    static QMutex mutex;
    static std::map<QString, std::unique_ptr<LayoutKeysyms>> compiled;
    const QMutexLocker lock(&mutex);
    // If the constructor throws, the slot stays null and the next request compiles again. Filled
    // entries are never removed, so returned references stay valid.
    std::unique_ptr<LayoutKeysyms> &entry = compiled[layout.name()];
    if (!entry) {
        entry.reset(new LayoutKeysyms(layout));
    }
    return *entry;
}

std::optional<quint32> LayoutKeysyms::keysymOf(char32_t character) const
{
    const auto found = m_keysyms.constFind(character);
    return found == m_keysyms.cend() ? std::nullopt : std::optional<quint32>(*found);
}

} // namespace zantrel::host

/*
 * Builds an XKB keymap in text form with one key for each distinct character of a text, and cuts
 * longer texts into runs that fit one keymap. Both functions pass characters through
 * characterOnKey before telling them apart, so two characters typed on the same key count once in
 * each. A run cut by keymapRun therefore never asks virtualKeymap for more keys than the capacity.
 */
#include "host/wayland/virtual_keymap.h"

#include "host/character_keysym.h"
#include "host/typing_steps.h"

#include <xkbcommon/xkbcommon.h>

#include <QSet>

#include <algorithm>
#include <array>

namespace zantrel::host {

namespace {

// Evdev code 1 is Escape on every layout; ours start past the range a compositor might treat
// as special and stay below 256 - 8.
constexpr quint32 firstKey = 2;

[[nodiscard]] QByteArray keysymName(xkb_keysym_t keysym)
{
    std::array<char, 64> name{};
    xkb_keysym_get_name(keysym, name.data(), name.size());
    return QByteArray(name.data());
}

} // namespace

VirtualKeymap virtualKeymap(const QList<char32_t> &characters)
{
    VirtualKeymap keymap;
    QByteArray keycodes;
    QByteArray symbols;
    for (const char32_t typed : characters) {
        const char32_t character = characterOnKey(typed);
        if (keymap.keys.contains(character)) {
            continue;
        }
        // The count before the insertion gives consecutive codes: the first character gets key 2,
        // named <K2> with XKB code 10, the second key 3 with code 11.
        const quint32 key = firstKey + quint32(keymap.keys.size());
        keymap.keys.insert(character, key);
        const QByteArray name = "<K" + QByteArray::number(key) + '>';
        keycodes += "    " + name + " = " + QByteArray::number(key + 8) + ";\n";
        symbols += "    key " + name + " { [ " + keysymName(keysymForCharacter(character)) + " ] };\n";
    }
    // One above the highest code used: 200 characters end at XKB code 209 and give 210.
    const quint32 last = firstKey + quint32(keymap.keys.size()) + 8;
    keymap.text = "xkb_keymap {\n"
                  "xkb_keycodes \"zantrel\" {\n"
                  "    minimum = 8;\n"
                  "    maximum = "
                  + QByteArray::number(std::max<quint32>(last, 9)) + ";\n" + keycodes
                  + "};\n"
                    "xkb_types \"zantrel\" { include \"complete\" };\n"
                    "xkb_compatibility \"zantrel\" { include \"complete\" };\n"
                    "xkb_symbols \"zantrel\" {\n"
                  + symbols + "};\n};\n";
    return keymap;
}

QList<char32_t> keymapRun(const QList<char32_t> &characters, qsizetype from)
{
    QList<char32_t> run;
    QSet<char32_t> distinct;
    for (qsizetype i = from; i < characters.size(); ++i) {
        const char32_t character = characterOnKey(characters[i]);
        if (!distinct.contains(character) && distinct.size() == virtualKeymapCapacity) {
            break;
        }
        distinct.insert(character);
        // The character goes in as typed, since typeRun still has to tell the group separator from
        // ']'.
        run.append(characters[i]);
    }
    return run;
}

} // namespace zantrel::host

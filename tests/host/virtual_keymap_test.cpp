// The keymap a virtual keyboard uploads, read back as a compositor reads it: each character's
// key gives that character on its first level, with no modifier.
#include "host/wayland/virtual_keymap.h"

#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

using zantrel::host::VirtualKeymap;
using zantrel::host::virtualKeymap;

class VirtualKeymapTest : public QObject
{
    Q_OBJECT

private slots:
    void everyCharacterHasItsKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii punctuation the keymap syntax uses") << QStringLiteral("{}[]<>;\\\"',.=+-_ #~`|/");
        QTest::newRow("letters and digits") << QStringLiteral("Ab1Zz0");
        QTest::newRow("cyrillic, latin-1, symbols") << QStringLiteral("ЖЁжё ßéü°±€№");
        QTest::newRow("beyond the basic plane") << QStringLiteral("𝔘😀");
        QTest::newRow("return and tab") << QStringLiteral("\r\t");
        QTest::newRow("repeats share a key") << QStringLiteral("aaaaЖЖ");
    }
    void everyCharacterHasItsKey()
    {
        QFETCH(QString, text);
        QList<char32_t> characters;
        for (const uint c : text.toUcs4()) {
            characters.append(char32_t(c));
        }
        const VirtualKeymap keymap = virtualKeymap(characters);

        const std::unique_ptr<xkb_context, void (*)(xkb_context *)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                           xkb_context_unref);
        const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap *)> compiled(
            xkb_keymap_new_from_string(context.get(), keymap.text.constData(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                       XKB_KEYMAP_COMPILE_NO_FLAGS),
            xkb_keymap_unref);
        QVERIFY2(compiled, keymap.text.constData());
        const std::unique_ptr<xkb_state, void (*)(xkb_state *)> state(xkb_state_new(compiled.get()), xkb_state_unref);
        QCOMPARE(keymap.keys.size(), QSet<char32_t>(characters.cbegin(), characters.cend()).size());
        for (const char32_t character : characters) {
            const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), keymap.keys.value(character) + 8);
            const char32_t typed = keysym == XKB_KEY_Return ? U'\r'
                                   : keysym == XKB_KEY_Tab  ? U'\t'
                                                            : char32_t(xkb_keysym_to_utf32(keysym));
            QCOMPARE(uint(typed), uint(character));
        }
    }
};

QTEST_GUILESS_MAIN(VirtualKeymapTest)
#include "virtual_keymap_test.moc"

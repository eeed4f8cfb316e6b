// The keymap a virtual keyboard uploads, read back as a compositor reads it: each character's
// key gives that character on its first level, with no modifier.
#include "host/typing_steps.h"
#include "host/wayland/virtual_keymap.h"

#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

using zantrel::host::VirtualKeymap;
using zantrel::host::virtualKeymap;

namespace {

// The keymap as a compositor compiles it, and a fresh state of it.
struct Compiled
{
    explicit Compiled(const VirtualKeymap &virtualKeymap)
        : context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref)
        , keymap(xkb_keymap_new_from_string(context.get(), virtualKeymap.text.constData(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS),
                 xkb_keymap_unref)
        , state(keymap ? xkb_state_new(keymap.get()) : nullptr, xkb_state_unref)
    {
    }

    std::unique_ptr<xkb_context, void (*)(xkb_context *)> context;
    std::unique_ptr<xkb_keymap, void (*)(xkb_keymap *)> keymap;
    std::unique_ptr<xkb_state, void (*)(xkb_state *)> state;
};

} // namespace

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

        const Compiled compiled(keymap);
        QVERIFY2(compiled.keymap, keymap.text.constData());
        xkb_state *state = compiled.state.get();
        QCOMPARE(keymap.keys.size(), QSet<char32_t>(characters.cbegin(), characters.cend()).size());
        for (const char32_t character : characters) {
            const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state, keymap.keys.value(character) + 8);
            const char32_t typed = keysym == XKB_KEY_Return ? U'\r'
                                   : keysym == XKB_KEY_Tab  ? U'\t'
                                                            : char32_t(xkb_keysym_to_utf32(keysym));
            QCOMPARE(uint(typed), uint(character));
        }
    }

    // The group separator goes on the key of ']', shared with a ']' of the code; with the
    // Control bit the virtual keyboard sends, a client reads it as a terminal does: GS.
    void groupSeparatorIsControlOnTheBracketKey()
    {
        const QList<char32_t> characters{U'a', zantrel::host::groupSeparator, U']', zantrel::host::groupSeparator};
        const VirtualKeymap keymap = virtualKeymap(characters);
        QCOMPARE(keymap.keys.size(), 2);
        QVERIFY(keymap.keys.contains(U']'));

        const Compiled compiled(keymap);
        QVERIFY2(compiled.keymap, keymap.text.constData());
        xkb_state *state = compiled.state.get();
        // The mask the virtual keyboard sends for Control.
        QCOMPARE(xkb_keymap_mod_get_index(compiled.keymap.get(), XKB_MOD_NAME_CTRL), 2U);
        xkb_state_update_mask(state, 1U << 2, 0, 0, 0, 0, 0);
        QCOMPARE(xkb_state_key_get_utf32(state, keymap.keys.value(U']') + 8), 0x1dU);
    }
};

QTEST_GUILESS_MAIN(VirtualKeymapTest)
#include "virtual_keymap_test.moc"

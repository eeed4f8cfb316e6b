/*
 * Decides before any key is sent whether the desktop's layouts can type the whole text, then
 * translates its steps into keysyms. The needed characters are collected first, checked against
 * the layouts the portal will use, and only a text that passes is turned into presses. Check and
 * translation share one lookup, so what passed the first is found again by the second. Layout
 * tables are compiled on demand, and a layout xkb does not know makes the plan fail with that
 * error instead.
 */
#include "host/portal/portal_key_plan.h"

#include "host/typing_error.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <QStringList>

namespace zantrel::host {

namespace {

// Enough to show which characters are meant without a wall of quotes.
constexpr qsizetype namedCharacters = 5;

// Return and Tab are left out because they are pressed as their own keysyms and need nothing from
// the layout. toUcs4 joins surrogate pairs, so a character outside the basic plane is looked up
// once, as a whole.
[[nodiscard]] QList<char32_t> charactersOf(const QList<TypingStep> &steps)
{
    QList<char32_t> characters;
    for (const TypingStep &step : steps) {
        if (step.kind == TypingStep::Kind::Text) {
            for (const uint character : step.text.toUcs4()) {
                characters.append(char32_t(character));
            }
        } else if (step.kind == TypingStep::Kind::GroupSeparator) {
            characters.append(groupSeparator);
        }
    }
    return characters;
}

// The keysym every one of the layouts types the character with, or none when one lacks it or
// they differ.
[[nodiscard]] std::optional<quint32> commonKeysym(const QList<XkbLayout> &layouts, char32_t character)
{
    // Stays empty for an empty list of layouts, so every character would then count as missing.
    std::optional<quint32> common;
    for (const XkbLayout &layout : layouts) {
        const std::optional<quint32> keysym = LayoutKeysyms::of(layout).keysymOf(characterOnKey(character));
        // With us and ru, the digit 1 has the same keysym on both and passes, while the letter a
        // is missing on ru and gives none.
        if (!keysym || (common && *common != *keysym)) {
            return std::nullopt;
        }
        common = keysym;
    }
    return common;
}

// Keeps the order of first appearance and names each character once: "ЖaЖЁ" on us gives Ж and Ё.
[[nodiscard]] QList<char32_t> missingOn(const QList<XkbLayout> &layouts, const QList<char32_t> &characters)
{
    QList<char32_t> missing;
    for (const char32_t character : characters) {
        if (!missing.contains(character) && !commonKeysym(layouts, character)) {
            missing.append(character);
        }
    }
    return missing;
}

// «Ж», «Ё»: at most the first few.
[[nodiscard]] QString quoted(const QList<char32_t> &characters)
{
    QStringList quoted;
    for (qsizetype i = 0; i < characters.size() && i < namedCharacters; ++i) {
        const char32_t character = characters.at(i);
        quoted.append(character == groupSeparator
                          ? QStringLiteral("«]» (им вводится разделитель GS, Ctrl+])")
                          : QStringLiteral("«%1»").arg(QString::fromUcs4(&character, 1)));
    }
    QString text = quoted.join(QStringLiteral(", "));
    // Six missing characters give five quoted ones and this ending; exactly five are listed
    // without it.
    if (characters.size() > namedCharacters) {
        text += QStringLiteral(" и других");
    }
    return text;
}

// «нет символа «Ж»», «нет символов «Ж», «Ё»».
[[nodiscard]] QString noneOf(const QList<char32_t> &characters)
{
    return (characters.size() == 1 ? QStringLiteral("нет символа ") : QStringLiteral("нет символов "))
         + quoted(characters);
}

[[nodiscard]] QString names(const QList<XkbLayout> &layouts)
{
    QStringList list;
    for (const XkbLayout &layout : layouts) {
        list.append(layout.name());
    }
    return list.join(QStringLiteral(", "));
}

// The first configured layout that types the whole text.
[[nodiscard]] std::optional<XkbLayout> layoutFor(const DesktopLayouts &layouts, const QList<char32_t> &characters)
{
    for (const XkbLayout &layout : layouts.configured) {
        // Each layout is tried alone, since the text has to come from one layout without switching
        // midway.
        if (missingOn({layout}, characters).isEmpty()) {
            return layout;
        }
    }
    return std::nullopt;
}

// The added words that nothing was typed hold only while the plan is finished before the first key
// is sent.
[[noreturn]] void refuse(const QString &reason)
{
    throw TypingError(QStringLiteral("not_on_layout"), reason + QStringLiteral(" — код не введён"));
}

// Throws unless the portal will type every character right.
void checkLayouts(const DesktopLayouts &layouts, const QList<char32_t> &characters)
{
    // Serves only the advice in the messages; whether the text is refused does not depend on it.
    // The search compiles the configured layouts in order until one fits, so an unknown layout
    // among them fails here even if another is active.
    const std::optional<XkbLayout> fitting = layoutFor(layouts, characters);
    const QString nowhere =
        QStringLiteral("ни на одной раскладке рабочего стола (%1) нет всех символов кода сразу, а ввод через "
                       "разрешение рабочего стола идёт одной раскладкой")
            .arg(names(layouts.configured));
    // Two conditions on KDE: the first layout has the characters, and it is also the active one.
    // Missing characters are reported first, because switching to the first layout would not help
    // then.
    if (layouts.portalUsesFirst) {
        const XkbLayout &first = layouts.configured.first();
        if (const QList<char32_t> missing = missingOn({first}, characters); !missing.isEmpty()) {
            refuse(QStringLiteral("на первой раскладке списка, %1, %2, а портал KDE вводит только ею: %3")
                       .arg(first.name(), noneOf(missing),
                            fitting ? QStringLiteral("поставьте первой раскладку %1 и переключитесь на неё")
                                          .arg(fitting->name())
                                    : nowhere));
        }
        // An empty optional also differs from 0, so an active layout that is not known is refused
        // as well.
        if (layouts.active != 0) {
            refuse(QStringLiteral("портал KDE находит клавиши на первой раскладке списка, %1, а активна %2, и "
                                  "текст вышел бы другим: переключите раскладку на %1")
                       .arg(first.name(), layouts.active ? layouts.configured.at(*layouts.active).name()
                                                         : QStringLiteral("другая")));
        }
        return;
    }
    // Without a known active layout the text passes only if each character has the same keysym on
    // all configured layouts, so it does not matter which one is active. With us and ru, "123"
    // passes and "A1" is refused because of the A.
    if (!layouts.active) {
        if (const QList<char32_t> missing = missingOn(layouts.configured, characters); !missing.isEmpty()) {
            refuse(QStringLiteral("GNOME не сообщает, какая из раскладок (%1) активна (это делает IBus), а "
                                  "символы %2 есть не на всех: оставьте одну раскладку или запустите IBus")
                       .arg(names(layouts.configured), quoted(missing)));
        }
        return;
    }
    // The index is in range because it was taken from this same list when the layouts were read.
    const XkbLayout &active = layouts.configured.at(*layouts.active);
    if (const QList<char32_t> missing = missingOn({active}, characters); !missing.isEmpty()) {
        refuse(QStringLiteral("на активной раскладке %1 %2: %3")
                   .arg(active.name(), noneOf(missing),
                        fitting ? QStringLiteral("переключите раскладку на %1").arg(fitting->name()) : nowhere));
    }
}

} // namespace

QList<PortalKeyPress> portalKeyPresses(const QList<TypingStep> &steps, const DesktopLayouts &layouts)
{
    const QList<char32_t> characters = charactersOf(steps);
    checkLayouts(layouts, characters);
    // Has to choose the same layouts as the branches of checkLayouts: the first for KDE, the
    // active one if known, otherwise all of them. The keysyms below are dereferenced without a
    // test, which is valid only for characters that were checked on exactly these layouts.
    const QList<XkbLayout> typedOn = layouts.portalUsesFirst ? QList<XkbLayout>{layouts.configured.first()}
                                   : layouts.active          ? QList<XkbLayout>{layouts.configured.at(*layouts.active)}
                                                             : layouts.configured;
    // Steps keep their order, and each character becomes one press: the text "ab", a group
    // separator and Return give four presses, the third with Control.
    QList<PortalKeyPress> presses;
    for (const TypingStep &step : steps) {
        switch (step.kind) {
        case TypingStep::Kind::Return:
            presses.append(PortalKeyPress{XKB_KEY_Return});
            break;
        case TypingStep::Kind::Tab:
            presses.append(PortalKeyPress{XKB_KEY_Tab});
            break;
        case TypingStep::Kind::GroupSeparator:
            presses.append(PortalKeyPress{*commonKeysym(typedOn, groupSeparator), true});
            break;
        case TypingStep::Kind::Text:
            // Split by toUcs4 as in charactersOf, so the characters looked up here are the ones
            // that were checked.
            for (const uint character : step.text.toUcs4()) {
                presses.append(PortalKeyPress{*commonKeysym(typedOn, char32_t(character))});
            }
            break;
        }
    }
    return presses;
}

} // namespace zantrel::host

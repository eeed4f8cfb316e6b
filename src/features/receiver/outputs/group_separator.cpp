/*
 * Converts the way GS is typed to and from its stored name, limits the replacement text, and
 * applies the choice to a code. withGroupSeparatorTyped inserts the text as given, so it has to be
 * limited beforehand.
 */
#include "features/receiver/outputs/group_separator.h"

#include "features/receiver/persisted_names.h"

namespace zantrel::receiver {

namespace {

constexpr QChar groupSeparatorCharacter(char16_t(0x1D));

const PersistedNames<GroupSeparatorTyping, 3> typingNames{{
    {GroupSeparatorTyping::key, "key"},
    {GroupSeparatorTyping::text, "text"},
    {GroupSeparatorTyping::omit, "omit"},
}};

} // namespace

QString groupSeparatorTypingName(GroupSeparatorTyping typing)
{
    return persistedName(typingNames, typing);
}

std::optional<GroupSeparatorTyping> groupSeparatorTypingFromName(const QString &name)
{
    return valueOfPersistedName(typingNames, name);
}

QString usableGroupSeparatorText(const QString &text)
{
    QString usable;
    // The limit counts UTF-16 units: 15 letters and an emoji make 17, the loop keeps 16, and the
    // chop below drops the lone half, leaving 15.
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control && usable.size() < maxGroupSeparatorText) {
            usable.append(c);
        }
    }
    // Never half of a surrogate pair at the cut.
    if (!usable.isEmpty() && usable.back().isHighSurrogate()) {
        usable.chop(1);
    }
    return usable;
}

QString withGroupSeparatorTyped(const QString &code, const GroupSeparator &separator)
{
    QString typed = code;
    switch (separator.typing) {
    case GroupSeparatorTyping::key:
        break;
    case GroupSeparatorTyping::text:
        // Replaces every GS in the code; with an empty text the result equals omit.
        typed.replace(groupSeparatorCharacter, separator.text);
        break;
    case GroupSeparatorTyping::omit:
        typed.remove(groupSeparatorCharacter);
        break;
    }
    return typed;
}

} // namespace zantrel::receiver

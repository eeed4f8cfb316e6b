#pragma once

#include <QString>

#include <optional>

namespace zantrel::receiver {

// How the GS character (U+001D) between a marking code's fields is typed in keyboard mode.
// A wedge scanner presses Ctrl+] for it, and programs built for scanners read that key as GS;
// others take an agreed text in its place, or nothing.
enum class GroupSeparatorTyping {
    key,
    text,
    omit,
};

// The persisted name: "key", "text" or "omit".
[[nodiscard]] QString groupSeparatorTypingName(GroupSeparatorTyping typing);
// The way whose name is exactly this text (case counts), or none.
[[nodiscard]] std::optional<GroupSeparatorTyping> groupSeparatorTypingFromName(const QString &name);

struct GroupSeparator {
    GroupSeparatorTyping typing = GroupSeparatorTyping::key;
    QString text; // typed instead of GS when typing is text

    bool operator==(const GroupSeparator &) const = default;
};

// The longest replacement text kept: a separator, not a second code.
constexpr qsizetype maxGroupSeparatorText = 16;

// The replacement text as it is kept: cut to its limit, without control characters, which no
// key types (a GS in it would be pressed as the key the user chose not to use).
[[nodiscard]] QString usableGroupSeparatorText(const QString &text);

// The code as the keyboard is to type it: each GS left for the keyboard to press as Ctrl+],
// replaced with the text, or left out. Only keyboard mode uses this: a serial port gets the
// GS byte as it is.
[[nodiscard]] QString withGroupSeparatorTyped(const QString &code, const GroupSeparator &separator);

} // namespace zantrel::receiver

#pragma once

#include <QString>

namespace zantrel {

// True for every character Unicode classes as White_Space, and for the byte-order mark,
// which pasted text often carries.
[[nodiscard]] bool isTrimmable(QChar c) noexcept;

// QString::trimmed() stops at ASCII-ish space; outside values (server fields, stored
// preferences, text fields) can carry any Unicode space or a BOM at either end.
[[nodiscard]] QString trimmed(const QString &text);

// The text as a person should see it in a list or a saved table: the control characters a code
// may hold, such as the GS between a marking code's fields, as their Unicode pictures («␝»).
// Line breaks and tabs stay as they are.
[[nodiscard]] QString withVisibleControls(const QString &text);

} // namespace zantrel

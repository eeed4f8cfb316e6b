#pragma once

#include <QString>

namespace zantrel {

// A device UID: 8-4-4-4-12 hexadecimal digits in either case, after trimming.
// Callers keep their own trimmed copy; the case is never changed.
[[nodiscard]] bool isValidUid(const QString &text);

} // namespace zantrel

#pragma once

#include <QString>
#include <QStringList>

namespace zantrel::receiver {

// Natural order of serial port names: a trailing run of ASCII digits is compared as a number
// after the text before it (compared in lower case), so COM2 comes before COM10 and COM3,
// com3 and COM03 rank equal. Negative, zero or positive. A digit run beyond a signed 64-bit
// number fails with FormatError.
[[nodiscard]] int comparePortNames(const QString &left, const QString &right);

// Sorts in natural order; names that rank equal keep their order.
void sortPortNames(QStringList &names);

} // namespace zantrel::receiver

/*
 * Orders port names so that their trailing numbers compare by value. Each name is split into
 * lower-cased text and a digit run; when both names have one, the texts decide first and the
 * numbers break a tie, otherwise the whole names are compared in lower case.
 */
#include "features/receiver/outputs/port_name_order.h"

#include "core/errors.h"

#include <algorithm>
#include <optional>

namespace zantrel::receiver {

namespace {

struct NumberedName
{
    QString prefix;
    // Points into the name given to splitTrailingNumber, so that string must outlive this value.
    QStringView digits;
};

bool isLineTerminator(QChar c) noexcept
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// "^(.*?)(\d+)$" with ASCII digits, a dot that stops at line breaks and an end that is the
// end of the text (not before a final line break).
std::optional<NumberedName> splitTrailingNumber(const QString &name)
{
    // For "COM10" the scan stops at 3, which gives the prefix "com" and the digits "10".
    qsizetype start = name.size();
    while (start > 0 && name.at(start - 1) >= u'0' && name.at(start - 1) <= u'9') {
        --start;
    }
    const QStringView prefix = QStringView(name).first(start);
    if (start == name.size() || std::any_of(prefix.begin(), prefix.end(), isLineTerminator)) {
        return std::nullopt;
    }
    return NumberedName{prefix.toString().toLower(), QStringView(name).sliced(start)};
}

qint64 numberOf(QStringView digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    if (!ok) {
        throw FormatError(QStringLiteral("Port number out of range: %1").arg(digits));
    }
    return value;
}

int sign(int value) noexcept
{
    return (value > 0) - (value < 0);
}

} // namespace

int comparePortNames(const QString &left, const QString &right)
{
    const auto leftParts = splitTrailingNumber(left);
    const auto rightParts = splitTrailingNumber(right);
    if (!leftParts || !rightParts) {
        return sign(QString::compare(left.toLower(), right.toLower(), Qt::CaseSensitive));
    }
    if (const int byPrefix = QString::compare(leftParts->prefix, rightParts->prefix, Qt::CaseSensitive)) {
        return sign(byPrefix);
    }
    // The numbers are parsed only once the prefixes match, so an oversized number fails only
    // against a name with the same prefix.
    const qint64 leftNumber = numberOf(leftParts->digits);
    const qint64 rightNumber = numberOf(rightParts->digits);
    return (leftNumber > rightNumber) - (leftNumber < rightNumber);
}

void sortPortNames(QStringList &names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &left, const QString &right) { return comparePortNames(left, right) < 0; });
}

} // namespace zantrel::receiver

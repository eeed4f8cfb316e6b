/*
 * Checks a UID's form against one shared pattern.
 */
#include "uid_validator.h"

#include "text.h"

#include <QRegularExpression>

namespace zantrel {

namespace {

const QRegularExpression &uidPattern()
{
    // Compiled once, on the first call, and anchored so that a UID inside longer text does not
    // match.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
    return pattern;
}

} // namespace

bool isValidUid(const QString &text)
{
    return uidPattern().match(trimmed(text)).hasMatch();
}

} // namespace zantrel

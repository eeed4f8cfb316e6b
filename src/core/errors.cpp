/*
 * Builds each failure's text once, in its constructor, as a QString and as a std::string, so
 * what() can hand out a pointer that lives as long as the exception.
 */
#include "errors.h"

namespace zantrel {

Failure::Failure(QString text)
    : m_text(std::move(text))
    , m_what(m_text.toStdString())
{
}

// The base is initialised before m_message, so the prefix is joined to a still whole message
// before it is moved.
FormatError::FormatError(QString message)
    : Failure(QStringLiteral("Format error: ") + message)
    , m_message(std::move(message))
{
}

StateError::StateError(QString message)
    : Failure(QStringLiteral("Bad state: ") + message)
    , m_message(std::move(message))
{
}

QString failureText(const std::exception &failure)
{
    if (const auto *ours = dynamic_cast<const Failure *>(&failure)) {
        return ours->text();
    }
    return QString::fromUtf8(failure.what());
}

QString failureText(const std::exception_ptr &failure)
{
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace zantrel

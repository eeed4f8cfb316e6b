#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zantrel {

// Base of every failure this product raises. Each kind fixes its text form, the one
// shown to the user or joined into another message.
class Failure : public std::exception
{
public:
    [[nodiscard]] const QString &text() const noexcept { return m_text; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

protected:
    explicit Failure(QString text);

private:
    QString m_text;
    std::string m_what;
};

// A value that breaks a rule.
class FormatError : public Failure
{
public:
    explicit FormatError(QString message);
    [[nodiscard]] const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A broken precondition.
class StateError : public Failure
{
public:
    explicit StateError(QString message);
    [[nodiscard]] const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A failure of a platform facility (socket, credential store, settings file), in its own words.
class PlatformError : public Failure
{
public:
    explicit PlatformError(QString text)
        : Failure(std::move(text))
    {
    }
};

// The text form of any caught failure: ours by their own rule, anything else by what().
[[nodiscard]] QString failureText(const std::exception_ptr &failure);
[[nodiscard]] QString failureText(const std::exception &failure);

} // namespace zantrel

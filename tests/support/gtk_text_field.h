#pragma once

#include "support/typing_receiver.h"

#include <QProcess>
#include <QTemporaryDir>

namespace zantrel::test {

// A GTK 3 text view in a program of its own: GTK reads keys through its own keymap cache.
class GtkTextField : public TypingReceiver
{
public:
    GtkTextField();
    ~GtkTextField() override;

    [[nodiscard]] bool start();
    [[nodiscard]] QString name() const override { return QStringLiteral("GTK"); }
    [[nodiscard]] bool focus() override;
    void clear() override;
    [[nodiscard]] QString received() override;

private:
    QTemporaryDir m_dir;
    QProcess m_program;
    QString m_title;
};

} // namespace zantrel::test

#pragma once

#include "support/typing_receiver.h"

#include <QProcess>
#include <QTemporaryDir>

namespace zantrel::test {

// An xterm whose terminal, in raw mode without echo, copies every byte it gets to a file:
// what a terminal program on a warehouse PC is handed, keys as xterm's own Xlib reads them.
class XtermReader : public TypingReceiver
{
public:
    XtermReader();
    ~XtermReader() override;

    // False (with the reason in qWarning) if xterm did not come up.
    [[nodiscard]] bool start();
    [[nodiscard]] QString name() const override { return QStringLiteral("xterm"); }
    [[nodiscard]] bool focus() override;
    void clear() override;
    [[nodiscard]] QString received() override;
    [[nodiscard]] QString lineBreak() const override { return QStringLiteral("\r"); }
    // A terminal makes the GS byte of Ctrl+], as scanner-aware terminal programs expect.
    [[nodiscard]] QString groupSeparator() const override { return QStringLiteral("\x1d"); }

private:
    [[nodiscard]] QByteArray bytes() const;

    QTemporaryDir m_dir;
    QProcess m_xterm;
    QString m_title;
    qsizetype m_start = 0; // bytes of the file before the last clear()
};

} // namespace zantrel::test

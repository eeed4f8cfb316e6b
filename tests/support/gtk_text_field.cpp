/*
 * Drives a separate GTK program as a typing target: commands go through its standard input, and
 * the typed text comes back through a file in a temporary folder.
 */
#include "support/gtk_text_field.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QUuid>

namespace zantrel::test {

// The random part lets focus() find this window among others by title alone.
GtkTextField::GtkTextField()
    : m_title(QStringLiteral("zantrel-gtk-field-%1").arg(QUuid::createUuid().toString(QUuid::Id128)))
{
}

GtkTextField::~GtkTextField()
{
    // Waiting after the kill ensures the program has ended before its folder is removed.
    m_program.kill();
    m_program.waitForFinished();
}

bool GtkTextField::start()
{
    m_program.start(QStringLiteral(ZANTREL_GTK_TEXT_FIELD), {m_title, m_dir.filePath(QStringLiteral("text"))});
    if (!m_program.waitForStarted(30000)) {
        qWarning("the GTK field did not start: %s", qUtf8Printable(m_program.errorString()));
        return false;
    }
    return focus();
}

bool GtkTextField::focus()
{
    return focusWindowTitled(m_title);
}

void GtkTextField::clear()
{
    // Typing may start only once the program has read the command, or it clears those keys.
    m_program.write("clear\n");
    m_program.waitForBytesWritten(10000);
    const QDeadlineTimer deadline(20000);
    while (!m_program.canReadLine() && !deadline.hasExpired()) {
        m_program.waitForReadyRead(100);
    }
    // Takes the answer out of the buffer; left there, it would end the next clear() too early.
    m_program.readLine();
}

QString GtkTextField::received()
{
    QFile file(m_dir.filePath(QStringLiteral("text")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace zantrel::test

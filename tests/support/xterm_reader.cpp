/*
 * Runs an xterm whose shell command copies raw terminal input to a file in a temporary folder, and
 * reads that file back as the received text. start() must succeed before the other calls have a
 * terminal to work with.
 */
#include "support/xterm_reader.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace zantrel::test {

// The random part keeps titles unique, since focus() finds the window by title alone.
XtermReader::XtermReader()
    : m_title(QStringLiteral("zantrel-reader-%1").arg(QUuid::createUuid().toString(QUuid::Id128)))
{
}

XtermReader::~XtermReader()
{
    // Waiting here ends xterm before m_dir removes the folder it was started with.
    m_xterm.kill();
    m_xterm.waitForFinished();
}

bool XtermReader::start()
{
    // Passed after the script, the path becomes its $0 and needs no escaping inside the script
    // text.
    const QString file = m_dir.filePath(QStringLiteral("received"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    m_xterm.setProcessEnvironment(environment);
    // The file appears only once stty has made the terminal raw.
    m_xterm.start(QStringLiteral("xterm"), {QStringLiteral("-u8"), QStringLiteral("-title"), m_title, QStringLiteral("-e"),
                                            QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("stty raw -echo && exec cat > \"$0\""), file});
    if (!m_xterm.waitForStarted(30000)) {
        qWarning("xterm did not start: %s", qUtf8Printable(m_xterm.errorString()));
        return false;
    }
    const QDeadlineTimer deadline(60000);
    while (!QFile::exists(file) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    if (!QFile::exists(file)) {
        qWarning("xterm's reader did not start");
        return false;
    }
    return focus();
}

bool XtermReader::focus()
{
    return focusWindowTitled(m_title);
}

QByteArray XtermReader::bytes() const
{
    QFile file(m_dir.filePath(QStringLiteral("received")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void XtermReader::clear()
{
    // Moves the starting offset instead of truncating: cat keeps writing at its own position, so a
    // shortened file would get a gap of zero bytes.
    m_start = bytes().size();
}

QString XtermReader::received()
{
    // m_start counts bytes, so the cut has to come before decoding.
    return QString::fromUtf8(bytes().mid(m_start));
}

} // namespace zantrel::test

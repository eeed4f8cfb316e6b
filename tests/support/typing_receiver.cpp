/*
 * Helpers for typing tests: one gives a window the keyboard focus, one polls a receiver until its
 * text is long enough, and one measures how far that text is from the expected one.
 */
#include "support/typing_receiver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <vector>

namespace zantrel::test {

QString waitForText(TypingReceiver &receiver, const QString &expected)
{
    // Generous: a receiver on a busy machine may lag seconds behind the keys.
    const QDeadlineTimer deadline(20000);
    QString text = receiver.received();
    // Only the length ends the wait, so wrong characters do not prolong it; the comparison comes
    // afterwards.
    while (text.size() < expected.size() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
        text = receiver.received();
    }
    if (text == expected) {
        return text;
    }
    // A longer or altered text may still be settling: give stray keys time to show.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    return receiver.received();
}

bool focusWindowTitled(const QString &title)
{
    QProcess search;
    // The anchors keep out windows whose titles merely contain this one.
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                             QStringLiteral("^%1$").arg(title)});
    if (!search.waitForFinished(60000) || search.exitCode() != 0) {
        search.kill();
        search.waitForFinished();
        return false;
    }
    // The search prints one window id per line; the first is used, and value(0) avoids indexing an
    // empty list.
    const QString window = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n').value(0).trimmed();
    return !window.isEmpty()
        && QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) == 0;
}

qsizetype alteredCharacters(const QString &expected, const QString &received)
{
    // Code points, so that a character outside the BMP counts once, not as two surrogates.
    const QList<uint> a = expected.toUcs4();
    const QList<uint> b = received.toUcs4();
    std::vector<qsizetype> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // One row serves the whole table: diagonal keeps the previous row's left neighbour before
        // it is overwritten. For "abc" against "axc" the row goes 0 1 2 3, 1 0 1 2, 2 1 1 2, 3 2 2
        // 1, giving 1.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace zantrel::test

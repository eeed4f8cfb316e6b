#pragma once

// The test's side of tests/support/wayland-lab/*-headless.sh, which run the test binary inside a
// headless compositor: what each receiver got, and typing on a worker thread as the host does.
#include "host/typing_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QtConcurrent>

#include <functional>
#include <optional>

namespace zantrel::test {

// Fails the test when not run by a lab script: a test for a compositor must never pass without one.
[[nodiscard]] inline bool insideWaylandLab()
{
    return !qEnvironmentVariableIsEmpty("WLAB_OUT") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The native Wayland receiver, a GTK 3 text view.
inline const QString gtkReceiver = QStringLiteral("gtk-wayland");

// The whole text a receiver ("gtk-wayland", "foot-wayland", "xterm-x11") has got so far.
[[nodiscard]] inline QString labReceived(const QString &receiver)
{
    QFile file(qEnvironmentVariable("WLAB_OUT") + u'/' + receiver + QStringLiteral(".txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Its focus and key log.
[[nodiscard]] inline QString labEvents(const QString &receiver)
{
    QFile file(qEnvironmentVariable("WLAB_OUT") + u'/' + receiver + QStringLiteral(".txt.events"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// For each press of the named key logged after the log's first `from` characters: whether
// Control was held (GDK_CONTROL_MASK in its state).
[[nodiscard]] inline QList<bool> labPressesWithControl(const QString &receiver, qsizetype from, const QString &keyName)
{
    QList<bool> presses;
    const QStringList lines = labEvents(receiver).mid(from).split(u'\n');
    for (const QString &line : lines) {
        if (line.contains(QStringLiteral(" name=%1 ").arg(keyName))) {
            const uint state = line.section(QStringLiteral("state=0x"), 1).section(u' ', 0, 0).toUInt(nullptr, 16);
            presses.append((state & 0x4) != 0);
        }
    }
    return presses;
}

struct TypingFailure
{
    QString code;
    QString message;
};

// Typing started on a worker thread while this thread's event loop keeps running.
class TypingRun
{
public:
    explicit TypingRun(std::function<void()> type)
        : m_future(QtConcurrent::run([type = std::move(type)]() -> std::optional<TypingFailure> {
            try {
                type();
                return std::nullopt;
            } catch (const host::TypingError &failure) {
                return TypingFailure{failure.code(), failure.text()};
            }
        }))
    {
    }

    // Until typing returns, which it does within its own bounds.
    [[nodiscard]] std::optional<TypingFailure> result()
    {
        while (!m_future.isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return m_future.result();
    }

private:
    QFuture<std::optional<TypingFailure>> m_future;
};

} // namespace zantrel::test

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

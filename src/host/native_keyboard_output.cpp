#include "host/native_keyboard_output.h"

#include "core/logging.h"
#include "core/platform/worker_thread.h"
#include "host/keyboard_access.h"
#include "host/text_typer.h"
#include "host/typing_error.h"

namespace zantrel::host {

namespace {

// One thread: typing blocks for the whole code, and two codes must never interleave.
class TypingThread : public QThreadPool
{
public:
    TypingThread() { setMaxThreadCount(1); }
};

QThreadPool &typingThread()
{
    static TypingThread pool;
    return pool;
}

QCoro::Task<> typeCode(QString text)
{
    qCDebug(hostLog) << "typing" << text.size() << "characters";
    auto work = [text = std::move(text)] { typeText(text); };
    try {
        co_await platform::onWorkerThread(std::move(work), &typingThread());
    } catch (const TypingError &error) {
        qCWarning(hostLog).noquote() << "typing failed:" << error.code() << error.text();
        throw;
    }
}

// Off the typing thread, so a long code does not hold the mode screen's answer back.
QCoro::Task<platform::KeyboardAccess> describeAccess(bool open)
{
    auto work = [open] { return keyboardAccess(open); };
    co_return co_await platform::onWorkerThread(std::move(work));
}

} // namespace

QCoro::Task<> NativeKeyboardOutput::type(QString text)
{
    return typeCode(std::move(text));
}

QCoro::Task<platform::KeyboardAccess> NativeKeyboardOutput::access(bool open)
{
    return describeAccess(open);
}

} // namespace zantrel::host

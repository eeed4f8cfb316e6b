#include "host/keyboard_output_handler.h"

#include "core/logging.h"
#include "core/platform/keyboard_output_call.h"
#include "core/platform/method_channel_host.h"
#include "core/platform/worker_thread.h"
#include "host/text_typer.h"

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

QCoro::Task<QCborValue> handleCall(platform::MethodCall call)
{
    using platform::typeTextArgument;
    if (call.method != platform::typeTextMethod) {
        throw platform::MethodCallError(QStringLiteral("unknown_method"),
                                        QStringLiteral("this host has no method %1").arg(call.method));
    }
    const QCborValue text = call.arguments.value(typeTextArgument);
    if (!text.isString()) {
        throw platform::MethodCallError(QStringLiteral("bad_arguments"),
                                        QStringLiteral("typeText needs the text to type under \"text\""));
    }
    qCDebug(hostLog) << "typing" << text.toString().size() << "characters";
    auto work = [text = text.toString()] { typeText(text); };
    try {
        co_await platform::onWorkerThread(std::move(work), &typingThread());
    } catch (const platform::MethodCallError &error) {
        qCWarning(hostLog).noquote() << "typing failed:" << error.code() << error.message();
        throw;
    }
    co_return QCborValue(QCborValue::Null);
}

} // namespace

void registerKeyboardOutputHandler(platform::MethodChannelHost &host)
{
    host.setHandler(platform::keyboardOutputChannel, [](platform::MethodCall call) { return handleCall(std::move(call)); });
}

} // namespace zantrel::host

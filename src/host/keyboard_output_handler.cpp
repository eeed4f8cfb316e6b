/*
 * Answers the keyboard channel's calls by awaiting blocking work on worker threads. handleCall()
 * chooses by method name: typing goes to a pool of one thread, where codes queue behind each
 * other, and the access query runs outside that pool. Bad arguments and unknown methods end in a
 * MethodCallError.
 */
#include "host/keyboard_output_handler.h"

#include "core/logging.h"
#include "core/platform/keyboard_output_call.h"
#include "core/platform/method_channel_host.h"
#include "core/platform/worker_thread.h"
#include "host/keyboard_access.h"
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
    // Shared by all calls; a pool for each call would let two codes type at the same time.
    static TypingThread pool;
    return pool;
}

QCoro::Task<QCborValue> typeCode(platform::MethodCall call)
{
    const QCborValue text = call.arguments.value(platform::typeTextArgument);
    // toString() gives an empty string for other types, so without this check a wrong argument
    // would be answered as typed.
    if (!text.isString()) {
        throw platform::MethodCallError(QStringLiteral("bad_arguments"),
                                        QStringLiteral("typeText needs the text to type under \"text\""));
    }
    // Only the length is logged, not the code itself.
    qCDebug(hostLog) << "typing" << text.toString().size() << "characters";
    auto work = [text = text.toString()] { typeText(text); };
    try {
        co_await platform::onWorkerThread(std::move(work), &typingThread());
    } catch (const platform::MethodCallError &error) {
        // Logged here and thrown on, so the caller still gets the error instead of the null
        // answer.
        qCWarning(hostLog).noquote() << "typing failed:" << error.code() << error.message();
        throw;
    }
    co_return QCborValue(QCborValue::Null);
}

// Off the typing thread, so a long code does not hold the mode screen's answer back.
QCoro::Task<QCborValue> describeAccess(platform::MethodCall call)
{
    // A missing argument reads as false, so permission is requested only when the caller says so.
    auto work = [open = call.arguments.value(platform::keyboardAccessOpenArgument).toBool()] {
        return keyboardAccess(open);
    };
    const KeyboardAccess access = co_await platform::onWorkerThread(std::move(work));
    QCborMap answer;
    answer.insert(platform::keyboardAccessNoteField, access.note);
    answer.insert(platform::keyboardAccessStateField, access.state);
    answer.insert(platform::keyboardAccessProblemField, access.problem);
    co_return answer;
}

QCoro::Task<QCborValue> handleCall(platform::MethodCall call)
{
    if (call.method == platform::typeTextMethod) {
        co_return co_await typeCode(std::move(call));
    }
    if (call.method == platform::keyboardAccessMethod) {
        co_return co_await describeAccess(std::move(call));
    }
    throw platform::MethodCallError(QStringLiteral("unknown_method"),
                                    QStringLiteral("this host has no method %1").arg(call.method));
}

} // namespace

void registerKeyboardOutputHandler(platform::MethodChannelHost &host)
{
    host.setHandler(platform::keyboardOutputChannel, [](platform::MethodCall call) { return handleCall(std::move(call)); });
}

} // namespace zantrel::host

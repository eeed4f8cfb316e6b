/*
 * Delivers encoded method calls to the handler registered for their channel and turns every
 * outcome of that handler into an encoded reply. deliver looks the handler up, decodes the call
 * and awaits runHandler, which catches what the handler throws, so a failing handler yields an
 * error envelope instead of an exception. The handler table is the only shared state, and it is
 * read when the delivery resumes, not when it is requested.
 */
#include "core/platform/method_channel_host.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace zantrel::platform {

namespace {

const QString handlerFailedCode = QStringLiteral("handler_failed");

QCoro::Task<MethodReply> runHandler(MethodHandler handler, MethodCall call)
{
    try {
        co_return MethodReply{co_await handler(std::move(call))};
    } catch (const MethodCallError &error) {
        co_return MethodReply{MethodErrorReply{error.code(), error.message()}};
    } catch (...) {
        co_return MethodReply{MethodErrorReply{handlerFailedCode, failureText(std::current_exception())}};
    }
}

} // namespace

// The base is built before the moves below empty the arguments: code "busy" with message "later"
// gives the text "busy: later".
MethodCallError::MethodCallError(QString code, QString message)
    : Failure(code + QStringLiteral(": ") + message)
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

void MethodChannelHost::setHandler(const QString &channel, MethodHandler handler)
{
    if (handler) {
        m_handlers.insert(channel, std::move(handler));
    } else {
        m_handlers.remove(channel);
    }
}

bool MethodChannelHost::hasHandler(const QString &channel) const
{
    return m_handlers.contains(channel);
}

QCoro::Task<std::optional<QByteArray>> MethodChannelHost::deliver(QString channel, QByteArray call)
{
    using namespace std::chrono_literals;
    co_await QCoro::sleepFor(0ms);

    // A copy, so replacing the handler while it runs does not destroy it.
    const MethodHandler handler = m_handlers.value(channel);
    // An unknown channel yields an empty function. This test precedes decoding, so a malformed
    // call to an unserved channel gets no reply, not bad_call.
    if (!handler) {
        co_return std::nullopt;
    }
    const auto decoded = decodeMethodCall(call);
    if (!decoded) {
        co_return encodeMethodReply(MethodErrorReply{QStringLiteral("bad_call"),
                                                     QStringLiteral("the call is not a method call envelope")});
    }
    const MethodReply reply = co_await runHandler(handler, *decoded);
    co_return encodeMethodReply(reply);
}

} // namespace zantrel::platform

/*
 * Makes a method call over a channel by encoding it, awaiting the host's delivery and decoding the
 * answer. The outcome is either the result value or a MethodChannelError that names the channel
 * and method.
 */
#include "core/platform/method_channel.h"

namespace zantrel::platform {

namespace {

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
QCoro::Task<QCborValue> call(std::shared_ptr<MethodChannelHost> host, QString channel, QString method,
                             QCborMap arguments)
{
    // The method name is copied, not moved, because the errors below still need it.
    const QByteArray envelope = encodeMethodCall(MethodCall{method, std::move(arguments)});
    const std::optional<QByteArray> replyBytes = co_await host->deliver(channel, envelope);
    // No bytes means that nobody handled the call; bytes that do not decode are reported apart,
    // under badReplyCode.
    if (!replyBytes) {
        throw MethodChannelError(channel, method, noHandlerCode, QStringLiteral("no handler on this channel"));
    }
    const auto reply = decodeMethodReply(*replyBytes);
    if (!reply) {
        throw MethodChannelError(channel, method, badReplyCode, QStringLiteral("the host's answer is not a reply"));
    }
    if (const auto *error = std::get_if<MethodErrorReply>(&*reply)) {
        throw MethodChannelError(channel, method, error->code, error->message);
    }
    co_return std::get<QCborValue>(*reply);
}

} // namespace

// The base text is put together before the members take the strings over.
MethodChannelError::MethodChannelError(QString channel, QString method, QString code, QString message)
    : Failure(QStringLiteral("%1 on %2 failed: %3 (%4)").arg(method, channel, message, code))
    , m_channel(std::move(channel))
    , m_method(std::move(method))
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

MethodChannel::MethodChannel(QString name, std::shared_ptr<MethodChannelHost> host)
    : m_name(std::move(name))
    , m_host(std::move(host))
{
}

QCoro::Task<QCborValue> MethodChannel::invokeMethod(QString method, QCborMap arguments) const
{
    // A free coroutine holding its own copies: nothing of this object is touched after a wait.
    return call(m_host, m_name, std::move(method), std::move(arguments));
}

} // namespace zantrel::platform

#pragma once

#include "core/errors.h"
#include "core/platform/method_call_envelope.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <functional>
#include <optional>

namespace zantrel::platform {

// Thrown by a handler to answer its call with an error reply.
class MethodCallError : public Failure
{
public:
    MethodCallError(QString code, QString message);
    [[nodiscard]] const QString &code() const noexcept { return m_code; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }

private:
    QString m_code;
    QString m_message;
};

// Answers one call with its result. A lambda that is itself a coroutine loses its captures
// at its first suspension (GCC 12), so handlers should forward to a free coroutine function.
using MethodHandler = std::function<QCoro::Task<QCborValue>(MethodCall call)>;

// The native host's side of the method channels: one handler per channel name.
class MethodChannelHost
{
public:
    // Replaces the channel's handler; an empty handler removes it.
    void setHandler(const QString &channel, MethodHandler handler);
    [[nodiscard]] bool hasHandler(const QString &channel) const;

    // The encoded reply to an encoded call, or none when no handler serves the channel.
    // Never completes inside the call: the handler runs on a later turn of the event loop.
    // The host must outlive the returned task.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> deliver(QString channel, QByteArray call);

private:
    QHash<QString, MethodHandler> m_handlers;
};

} // namespace zantrel::platform

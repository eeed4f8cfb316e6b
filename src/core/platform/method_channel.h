#pragma once

#include "core/errors.h"
#include "core/platform/method_channel_host.h"

#include <QCborMap>
#include <QCborValue>
#include <QCoro/QCoroTask>

#include <memory>

namespace zantrel::platform {

// A call that did not succeed: the host had no handler, answered with an error, or answered
// with something that is not a reply.
class MethodChannelError : public Failure
{
public:
    MethodChannelError(QString channel, QString method, QString code, QString message);
    [[nodiscard]] const QString &channel() const noexcept { return m_channel; }
    [[nodiscard]] const QString &method() const noexcept { return m_method; }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }

private:
    QString m_channel;
    QString m_method;
    QString m_code;
    QString m_message;
};

inline const QString noHandlerCode = QStringLiteral("no_handler");
inline const QString badReplyCode = QStringLiteral("bad_reply");

// The client end of one named channel to the native host.
class MethodChannel
{
public:
    MethodChannel(QString name, std::shared_ptr<MethodChannelHost> host);

    [[nodiscard]] const QString &name() const noexcept { return m_name; }

    // The host's result; fails with MethodChannelError. Safe to outlive this object.
    [[nodiscard]] QCoro::Task<QCborValue> invokeMethod(QString method, QCborMap arguments) const;

private:
    QString m_name;
    std::shared_ptr<MethodChannelHost> m_host;
};

} // namespace zantrel::platform

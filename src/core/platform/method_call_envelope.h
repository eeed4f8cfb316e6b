#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <optional>
#include <variant>

namespace zantrel::platform {

// One call on a method channel: the method's name and its arguments.
struct MethodCall
{
    QString method;
    QCborMap arguments;
};

// What a host answers when a call fails.
struct MethodErrorReply
{
    QString code;
    QString message;
};

using MethodReply = std::variant<QCborValue, MethodErrorReply>;

// Calls and replies cross the channel only as CBOR bytes, so host and client share no
// objects, exactly as if the host lived in another process:
//   call  {"method": text, "arguments": map}
//   reply {"result": any} or {"error": {"code": text, "message": text}}
[[nodiscard]] QByteArray encodeMethodCall(const MethodCall &call);
[[nodiscard]] std::optional<MethodCall> decodeMethodCall(const QByteArray &bytes);
[[nodiscard]] QByteArray encodeMethodReply(const MethodReply &reply);
[[nodiscard]] std::optional<MethodReply> decodeMethodReply(const QByteArray &bytes);

} // namespace zantrel::platform

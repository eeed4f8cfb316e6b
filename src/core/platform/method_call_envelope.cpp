/*
 * Converts method calls and replies to CBOR bytes and back. The encoders build a map from the
 * shared keys; the decoders go through decodeMap, then check the shape before reading any field.
 * Bytes that do not fit give nullopt, not an exception, so the caller decides what that means.
 */
#include "core/platform/method_call_envelope.h"

namespace zantrel::platform {

namespace {

const QString methodKey = QStringLiteral("method");
const QString argumentsKey = QStringLiteral("arguments");
const QString resultKey = QStringLiteral("result");
const QString errorKey = QStringLiteral("error");
const QString codeKey = QStringLiteral("code");
const QString messageKey = QStringLiteral("message");

std::optional<QCborMap> decodeMap(const QByteArray &bytes)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    // Valid CBOR is not enough: a bare number or array is turned away too.
    if (error.error != QCborError::NoError || !value.isMap()) {
        return std::nullopt;
    }
    return value.toMap();
}

} // namespace

QByteArray encodeMethodCall(const MethodCall &call)
{
    return QCborValue(QCborMap{{methodKey, call.method}, {argumentsKey, call.arguments}}).toCbor();
}

std::optional<MethodCall> decodeMethodCall(const QByteArray &bytes)
{
    const auto map = decodeMap(bytes);
    // A missing key reads as an undefined value, so these type checks cover absent and mistyped
    // fields alike. Further keys are ignored.
    if (!map || !map->value(methodKey).isString() || !map->value(argumentsKey).isMap()) {
        return std::nullopt;
    }
    return MethodCall{map->value(methodKey).toString(), map->value(argumentsKey).toMap()};
}

QByteArray encodeMethodReply(const MethodReply &reply)
{
    QCborMap map;
    if (const auto *error = std::get_if<MethodErrorReply>(&reply)) {
        map.insert(errorKey, QCborMap{{codeKey, error->code}, {messageKey, error->message}});
    } else {
        map.insert(resultKey, std::get<QCborValue>(reply));
    }
    return QCborValue(map).toCbor();
}

std::optional<MethodReply> decodeMethodReply(const QByteArray &bytes)
{
    const auto map = decodeMap(bytes);
    if (!map) {
        return std::nullopt;
    }
    // Tests for the key, not its value, so a null result is still a successful reply.
    if (map->contains(resultKey) && !map->contains(errorKey)) {
        return MethodReply{map->value(resultKey)};
    }
    const QCborValue error = map->value(errorKey);
    // A reply with both keys, or with neither, is refused: in the second case error is undefined
    // and fails isMap.
    if (map->contains(resultKey) || !error.isMap() || !error[codeKey].isString()
        || !error[messageKey].isString()) {
        return std::nullopt;
    }
    return MethodReply{MethodErrorReply{error[codeKey].toString(), error[messageKey].toString()}};
}

} // namespace zantrel::platform

/*
 * Pairs the protocol's error codes with the Russian texts shown to users. Some builders share a
 * code and differ in text alone, so a program going by the code cannot tell those cases apart.
 * invalidMessage takes its text from the caller; the others fix theirs here, two of them filling
 * in a type or a limit.
 */
#include "frames/relay_error.h"

#include "core/wire/protocol.h"

namespace zantrel::relayserver::errors {

namespace code = wire::protocol::errorCode;

RelayError invalidMessage(std::string reason)
{
    return {code::invalidMessage, std::move(reason)};
}

RelayError notJsonObject()
{
    return invalidMessage("Сообщение должно быть JSON-объектом в кодировке UTF-8");
}

RelayError handshakeRequired()
{
    return {code::handshakeRequired, "Сначала устройство должно зарегистрироваться или войти с токеном"};
}

RelayError alreadyAuthenticated()
{
    return {code::alreadyAuthenticated, "Соединение уже авторизовано"};
}

RelayError invalidToken()
{
    return {code::invalidToken, "Сервер не знает этот токен устройства"};
}

RelayError unknownType(std::string_view type)
{
    return {code::unknownType, "Неизвестный тип сообщения: " + std::string(type)};
}

RelayError receiverOffline()
{
    return {code::receiverOffline, "Получатель сейчас не в сети"};
}

RelayError unknownReceiver()
{
    return {code::unknownReceiver, "Получатель с таким UID не зарегистрирован"};
}

// The outcome is open, so the text sends the user to ask the receiver first: a blind repeat could
// deliver the same thing twice.
RelayError deliveryUnknown()
{
    return {code::deliveryUnknown, "Неизвестно, доставлен ли код: узел сервера с получателем перестал отвечать. "
                                   "Проверьте у получателя, прежде чем отправлять снова"};
}

// Unlike deliveryUnknown, this states that nothing was sent, so the user is simply told to repeat
// later.
RelayError nodesUnreachable()
{
    return {code::nodesUnreachable, "Код не отправлен: получатель не на этом узле сервера, а связи с другими узлами сейчас нет. "
                                    "Повторите позже"};
}

RelayError messageTooLarge(std::size_t limit)
{
    return {code::messageTooLarge, "Сообщение слишком большое: не более " + std::to_string(limit) + " байт"};
}

RelayError rateLimited()
{
    return {code::rateLimited, "Слишком много сообщений подряд, повторите чуть позже"};
}

// Shares its code with registrationsLimited; only the text says that the limit hit was the
// address's own.
RelayError registrationsFromAddressLimited()
{
    return {code::registrationLimited, "Слишком много регистраций с этого адреса, повторите позже"};
}

RelayError registrationsLimited()
{
    return {code::registrationLimited, "Сервер сейчас принимает слишком много регистраций, повторите позже"};
}

RelayError deviceLimitReached()
{
    return {code::deviceLimitReached, "На сервере зарегистрировано предельное число устройств"};
}

RelayError serverError()
{
    return {code::serverError, "Внутренняя ошибка сервера, повторите позже"};
}

} // namespace zantrel::relayserver::errors

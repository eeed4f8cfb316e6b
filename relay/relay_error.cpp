/*
 * Builds the relay's error replies, each a fixed snake_case code paired with a Russian sentence
 * for people. The functions keep no state, and only a few work values from the caller into the
 * text.
 */
#include "relay_error.h"

namespace zantrel::relayserver::errors {

RelayError invalidMessage(std::string reason)
{
    return {"invalid_message", std::move(reason)};
}

// Goes through invalidMessage, so it shares the invalid_message code and differs only in its text.
RelayError notJsonObject()
{
    return invalidMessage("Сообщение должно быть JSON-объектом в кодировке UTF-8");
}

RelayError handshakeRequired()
{
    return {"handshake_required", "Сначала устройство должно зарегистрироваться или войти с токеном"};
}

RelayError alreadyAuthenticated()
{
    return {"already_authenticated", "Соединение уже авторизовано"};
}

RelayError invalidToken()
{
    return {"invalid_token", "Сервер не знает этот токен устройства"};
}

// The type is copied into a std::string because a string literal cannot be joined to a string_view
// with +.
RelayError unknownType(std::string_view type)
{
    return {"unknown_type", "Неизвестный тип сообщения: " + std::string(type)};
}

RelayError receiverOffline()
{
    return {"receiver_offline", "Получатель сейчас не в сети"};
}

RelayError unknownReceiver()
{
    return {"unknown_receiver", "Получатель с таким UID не зарегистрирован"};
}

// The limit is a count of bytes: 65536 gives a text ending in "не более 65536 байт".
RelayError messageTooLarge(std::size_t limit)
{
    return {"message_too_large", "Сообщение слишком большое: не более " + std::to_string(limit) + " байт"};
}

RelayError rateLimited()
{
    return {"rate_limited", "Слишком много сообщений подряд, повторите чуть позже"};
}

// Shares its code with registrationsLimited; only the text tells a limit on one address from the
// limit on the whole server.
RelayError registrationsFromAddressLimited()
{
    return {"registration_limited", "Слишком много регистраций с этого адреса, повторите позже"};
}

RelayError registrationsLimited()
{
    return {"registration_limited", "Сервер сейчас принимает слишком много регистраций, повторите позже"};
}

RelayError deviceLimitReached()
{
    return {"device_limit_reached", "На сервере зарегистрировано предельное число устройств"};
}

RelayError serverError()
{
    return {"server_error", "Внутренняя ошибка сервера, повторите позже"};
}

} // namespace zantrel::relayserver::errors

/*
 * Writes the device's outgoing frames as JSON text, converting Qt strings to UTF-8. The payload is
 * nested as a JSON value, so it isn't escaped into a string.
 */
#include "frame_encoding.h"

namespace zantrel::relay {

std::string encodeRegister()
{
    return Json{{"type", "relay.register"}}.dump();
}

std::string encodeAuthenticate(const QString &authToken)
{
    return Json{{"type", "relay.authenticate"}, {"auth_token", authToken.toStdString()}}.dump();
}

std::string encodeSend(const QString &id, const QString &to, const Json &payload)
{
    Json message = Json::object();
    message["type"] = "relay.send";
    message["id"] = id.toStdString();
    message["to"] = to.toStdString();
    message["payload"] = payload;
    return message.dump();
}

} // namespace zantrel::relay

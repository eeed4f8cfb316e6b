/*
 * Builds the text of the relay's JSON frames, each an object whose type field tells the receiver
 * which kind it is, and keeps nothing between calls.
 */
#include "server_messages.h"

namespace zantrel::relayserver {

using relay::Json;

std::string encodeIdentity(const std::string &uid, const std::string &authToken)
{
    return Json{{"type", "relay.identity"}, {"uid", uid}, {"auth_token", authToken}}.dump();
}

std::string encodeReady(const std::string &uid)
{
    return Json{{"type", "relay.ready"}, {"uid", uid}}.dump();
}

std::string encodeMessage(const std::string &id, const std::string &from, const Json &payload)
{
    Json message = Json::object();
    message["type"] = "relay.message";
    message["id"] = id;
    message["from"] = from;
    // Nested as a JSON value, so the receiver gets an object here and not a string to parse again.
    message["payload"] = payload;
    return message.dump();
}

std::string encodeDelivered(const std::string &id)
{
    return Json{{"type", "relay.delivered"}, {"id", id}}.dump();
}

std::string encodeError(const std::optional<std::string> &id, const RelayError &error)
{
    Json message = Json::object();
    message["type"] = "relay.error";
    // Without an id the key is left out altogether, not sent as null.
    if (id) {
        message["id"] = *id;
    }
    message["error"] = Json{{"code", error.code}, {"message", error.message}};
    return message.dump();
}

} // namespace zantrel::relayserver

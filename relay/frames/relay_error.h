#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zantrel::relayserver {

// What goes into a relay.error: a stable code for programs and a Russian message the
// application shows as "{code}: {message}".
struct RelayError
{
    std::string code;
    std::string message;
};

// A frame the relay will not act on; the id is set when it named a usable one.
struct RejectedFrame
{
    std::optional<std::string> id;
    RelayError error;
};

namespace errors {

[[nodiscard]] RelayError invalidMessage(std::string reason);
[[nodiscard]] RelayError notJsonObject();
[[nodiscard]] RelayError handshakeRequired();
[[nodiscard]] RelayError alreadyAuthenticated();
[[nodiscard]] RelayError invalidToken();
[[nodiscard]] RelayError unknownType(std::string_view type);
[[nodiscard]] RelayError receiverOffline();
[[nodiscard]] RelayError unknownReceiver();
[[nodiscard]] RelayError deliveryUnknown();
[[nodiscard]] RelayError nodesUnreachable();
[[nodiscard]] RelayError messageTooLarge(std::size_t limit);
[[nodiscard]] RelayError rateLimited();
[[nodiscard]] RelayError registrationsFromAddressLimited();
[[nodiscard]] RelayError registrationsLimited();
[[nodiscard]] RelayError deviceLimitReached();
[[nodiscard]] RelayError serverError();

} // namespace errors

} // namespace zantrel::relayserver

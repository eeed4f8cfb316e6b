#pragma once

#include "core/relay/json.h"

#include <string>
#include <string_view>

namespace zantrel::relayserver {

// Readers of what a device sends, built on the application's own wire checks. Each fails by
// throwing a RejectedFrame (relay_error.h).

struct SendRequest
{
    std::string id;
    // Lower case: the relay issues lower-case UIDs and hexadecimal case carries no meaning,
    // so a UID typed or pasted in upper case still finds its device.
    std::string to;
    relay::Json payload;
};

[[nodiscard]] relay::Json readFrame(std::string_view utf8);
// The trimmed "type".
[[nodiscard]] std::string readType(const relay::Json &frame);
[[nodiscard]] std::string readAuthToken(const relay::Json &frame);
[[nodiscard]] SendRequest readSend(const relay::Json &frame);

} // namespace zantrel::relayserver

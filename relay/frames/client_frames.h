#pragma once

#include "core/wire/json.h"
#include "frames/device_uid.h"

#include <optional>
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
    wire::Json payload;
};

// A relay.send frame written the plain way devices write it, as its parts stand in the
// frame: the id a quoted JSON string with nothing to unescape or trim, the receiver's UID in
// lower case, the payload an object. The payload can go on as it arrived.
struct PlainSend
{
    std::string_view quotedId;
    LoweredUid to{};
    std::string_view payload;

    [[nodiscard]] std::string_view receiver() const noexcept { return {to.data(), to.size()}; }
};

// The frame's parts when it is a valid plain relay.send; none hands it to the full readers
// below, which name whatever is wrong with it. Builds nothing.
[[nodiscard]] std::optional<PlainSend> scanPlainSend(std::string_view utf8);

[[nodiscard]] wire::Json readFrame(std::string_view utf8);
// The trimmed "type".
[[nodiscard]] std::string readType(const wire::Json &frame);
[[nodiscard]] std::string readAuthToken(const wire::Json &frame);
[[nodiscard]] SendRequest readSend(const wire::Json &frame);
// The top-level "id" when it is a usable one within the frame's first few hundred bytes,
// where devices write it: a refusal can name its message at a cost that does not grow with
// the frame.
[[nodiscard]] std::optional<std::string> peekId(std::string_view utf8);

} // namespace zantrel::relayserver

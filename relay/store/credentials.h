#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zantrel::relayserver {

using TokenHash = std::array<unsigned char, 32>;

// A random version 4 UUID, lower case, canonical 8-4-4-4-12 form.
[[nodiscard]] std::string newDeviceUid();

// 256 random bits, base64url without padding (43 characters).
[[nodiscard]] std::string newAuthToken();

// SHA-256 of the token text: the only form of a token the relay keeps.
[[nodiscard]] TokenHash hashToken(std::string_view token);

} // namespace zantrel::relayserver

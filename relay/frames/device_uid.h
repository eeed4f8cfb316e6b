#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zantrel::relayserver {

// A device's UID as the relay issues them: 8-4-4-4-12 hexadecimal digits in lower case.
inline constexpr std::size_t uidLength = 36;
using LoweredUid = std::array<char, uidLength>;

// Whether `uid` is one in either case, as a device may type or paste it (hexadecimal's case
// carries no meaning); lowered into `out`.
[[nodiscard]] bool lowerUid(std::string_view uid, LoweredUid &out) noexcept;
// Whether `uid` is one exactly as issued: the only UIDs that name a device between nodes.
[[nodiscard]] bool isIssuedUid(std::string_view uid) noexcept;

} // namespace zantrel::relayserver

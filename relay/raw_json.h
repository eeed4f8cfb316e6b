#pragma once

#include <span>
#include <string_view>

namespace zantrel::relayserver {

// A top-level member the caller looks for: its key as written between the quotes, and the
// value's text exactly as it stands, filled in by scanJsonObject (the last one when the key
// repeats, as a parser keeps it).
struct RawMember
{
    std::string_view key;
    std::string_view value;
};

// Whether `text` is one JSON object (RFC 8259 in well-formed UTF-8, nesting no deeper than a
// device's reader allows), filling in the wanted members' values. Builds nothing and costs
// one pass, so a valid value can be forwarded byte for byte.
[[nodiscard]] bool scanJsonObject(std::string_view text, std::span<RawMember> wanted) noexcept;

} // namespace zantrel::relayserver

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
// device's reader allows) that every reader reads as its raw text says, filling in the wanted
// members' values. Valid JSON it cannot vouch for is refused too: a number that might pass a
// double's range (readers refuse it as an overflow) and a top-level key with an escape (its
// raw text is not the key readers see). Builds nothing and costs one pass, so a value it
// gives can be forwarded byte for byte.
[[nodiscard]] bool scanJsonObject(std::string_view text, std::span<RawMember> wanted) noexcept;

} // namespace zantrel::relayserver

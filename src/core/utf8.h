#pragma once

#include <cstddef>
#include <string_view>

namespace zantrel {

// The length of the well-formed UTF-8 sequence that starts `text` (1 to 4), or 0 when it
// is malformed: overlong, a surrogate, past U+10FFFF or cut short.
[[nodiscard]] std::size_t utf8SequenceLength(std::string_view text) noexcept;

[[nodiscard]] bool isValidUtf8(std::string_view text) noexcept;

} // namespace zantrel

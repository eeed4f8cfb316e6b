#pragma once

#include "core/wire/json.h"

#include <string_view>

namespace zantrel::wire {

// Parses JSON text into an ordered tree in time linear in the text's size, whatever its
// shape. The library's own ordered parser looks each key up among its object's earlier keys,
// so an object of n keys costs n²/2 comparisons: a 64 KiB frame of short keys would cost
// 60 times a plain one. A repeated key keeps its first place and its last value, as the
// library's parser does. Fails with a FormatError carrying the reader's own message. Its
// stack of open containers grows with the nesting, which the caller bounds.
[[nodiscard]] Json readJsonTree(std::string_view text);

} // namespace zantrel::wire

#pragma once

#include <cstdint>

namespace zantrel::host {

// The keysym that types the character ('\r' Return, '\t' Tab): above Latin-1 its Unicode form,
// which every toolkit reads, while GTK misses some legacy names (permille).
[[nodiscard]] std::uint32_t keysymForCharacter(char32_t character);

} // namespace zantrel::host

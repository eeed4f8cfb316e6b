#include "host/character_keysym.h"

#include <xkbcommon/xkbcommon.h>

namespace zantrel::host {

std::uint32_t keysymForCharacter(char32_t character)
{
    // xkbcommon gives CR and tab their keys' keysyms (Return, Tab).
    return character > 0xff ? std::uint32_t(0x01000000 | character) : xkb_utf32_to_keysym(character);
}

} // namespace zantrel::host

/*
 * Walks the UID once, checking its 8-4-4-4-12 shape while writing the lowered copy; isIssuedUid
 * runs the same pass and then requires that lowering changed nothing.
 */
#include "frames/device_uid.h"

#include <algorithm>

namespace zantrel::relayserver {

bool lowerUid(std::string_view uid, LoweredUid &out) noexcept
{
    if (uid.size() != uidLength) {
        return false;
    }
    for (std::size_t i = 0; i < uidLength; ++i) {
        const char c = uid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
            out[i] = c;
        } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            out[i] = c;
        } else if (c >= 'A' && c <= 'F') {
            // Setting bit 0x20 turns an ASCII capital into its small letter: 'A' (0x41) becomes
            // 'a' (0x61).
            out[i] = static_cast<char>(c | 0x20);
        } else {
            return false;
        }
    }
    return true;
}

bool isIssuedUid(std::string_view uid) noexcept
{
    LoweredUid lowered;
    return lowerUid(uid, lowered) && std::equal(lowered.begin(), lowered.end(), uid.begin());
}

} // namespace zantrel::relayserver

/*
 * Checks UTF-8 strictly, one sequence at a time. utf8SequenceLength picks the length and the
 * second byte's range from the lead byte, and isValidUtf8 steps through the text by the lengths it
 * returns.
 */
#include "utf8.h"

namespace zantrel {

namespace {

bool isContinuation(unsigned char c) noexcept
{
    return (c & 0xC0U) == 0x80U;
}

} // namespace

std::size_t utf8SequenceLength(std::string_view text) noexcept
{
    if (text.empty()) {
        return 0;
    }
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80U) {
        return 1;
    }
    std::size_t length = 0;
    // The second byte's range is narrower for the leads that could start an overlong form,
    // a surrogate or a code point past U+10FFFF.
    unsigned char low = 0x80U;
    unsigned char high = 0xBFU;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        // For example, ED A0 80 would encode the surrogate U+D800, and the upper limit of 0x9F
        // refuses it.
        low = lead == 0xE0U ? 0xA0U : 0x80U;
        high = lead == 0xEDU ? 0x9FU : 0xBFU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        low = lead == 0xF0U ? 0x90U : 0x80U;
        high = lead == 0xF4U ? 0x8FU : 0xBFU;
    } else {
        // Continuation bytes, C0 and C1 (overlong only) and F5 upwards cannot start a sequence.
        return 0;
    }
    // The size is tested first, so at(1) and the loop below stay inside the text.
    if (text.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(at(i))) {
            return 0;
        }
    }
    return length;
}

bool isValidUtf8(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80U) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace zantrel

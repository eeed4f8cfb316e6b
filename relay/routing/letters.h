#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zantrel::relayserver::letters {

// Fields of a 4-byte length and their bytes, one after the other.
inline void append(std::string &letters, std::string_view field)
{
    const auto size = static_cast<std::uint32_t>(field.size());
    char length[sizeof size];
    std::memcpy(length, &size, sizeof size);
    letters.append(length, sizeof size);
    letters.append(field);
}

// The next field, taken off `rest`; none when what is left is not a whole field.
inline std::optional<std::string_view> take(std::string_view &rest)
{
    std::uint32_t size = 0;
    if (rest.size() < sizeof size) {
        return std::nullopt;
    }
    std::memcpy(&size, rest.data(), sizeof size);
    if (rest.size() - sizeof size < size) {
        return std::nullopt;
    }
    const std::string_view field = rest.substr(sizeof size, size);
    rest.remove_prefix(sizeof size + size);
    return field;
}

} // namespace zantrel::relayserver::letters

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Records as shards hand them to each other, and as relay nodes send them through NATS: a
// byte of their kind, then fields, each a 4-byte length, least significant byte first on
// every machine, and that many bytes.
namespace zantrel::relayserver::packed {

enum class Kind : char {
    // A relay.message for a device.
    message = 'm',
    // The outcome of a message, for its sender.
    answer = 'a',
};

inline void append(std::string &record, std::string_view field)
{
    const auto size = static_cast<std::uint32_t>(field.size());
    const char length[] = {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF), static_cast<char>((size >> 16) & 0xFF),
                           static_cast<char>(size >> 24)};
    record.append(length, sizeof length);
    record.append(field);
}

// The next field, taken off `rest`; none when what is left is not a whole field.
inline std::optional<std::string_view> take(std::string_view &rest)
{
    constexpr std::size_t lengthBytes = 4;
    if (rest.size() < lengthBytes) {
        return std::nullopt;
    }
    std::uint32_t size = 0;
    for (std::size_t i = lengthBytes; i-- > 0;) {
        size = (size << 8) | static_cast<unsigned char>(rest[i]);
    }
    if (rest.size() - lengthBytes < size) {
        return std::nullopt;
    }
    const std::string_view field = rest.substr(lengthBytes, size);
    rest.remove_prefix(lengthBytes + size);
    return field;
}

} // namespace zantrel::relayserver::packed

#pragma once

#include <optional>
#include <string_view>

namespace zantrel::relayserver {

// What the sender of a relayed message hears.
enum class Outcome : char {
    delivered,
    // Certainly not written to the receiver's connection.
    offline,
    unknownReceiver,
    // Taken by another relay node that never answered: it may have been written.
    uncertain,
};

// An outcome's one byte wherever it travels, between shards and between nodes: a digit.
[[nodiscard]] constexpr char outcomeCode(Outcome outcome) noexcept
{
    return static_cast<char>('0' + static_cast<int>(outcome));
}

[[nodiscard]] constexpr std::optional<Outcome> readOutcome(std::string_view code) noexcept
{
    if (code.size() != 1 || code[0] < '0' || code[0] > outcomeCode(Outcome::uncertain)) {
        return std::nullopt;
    }
    return static_cast<Outcome>(code[0] - '0');
}

} // namespace zantrel::relayserver

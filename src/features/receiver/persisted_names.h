#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace zantrel::receiver {

// An enumeration's values with the names they are saved under.
template <typename Value, std::size_t count>
using PersistedNames = std::array<std::pair<Value, const char *>, count>;

template <typename Value, std::size_t count>
[[nodiscard]] QString persistedName(const PersistedNames<Value, count> &names, Value value)
{
    for (const auto &[each, name] : names) {
        if (each == value) {
            return QString::fromLatin1(name);
        }
    }
    Q_UNREACHABLE();
}

// The value saved under exactly this name (case counts), or none.
template <typename Value, std::size_t count>
[[nodiscard]] std::optional<Value> valueOfPersistedName(const PersistedNames<Value, count> &names, const QString &name)
{
    for (const auto &[each, text] : names) {
        if (name == QLatin1String(text)) {
            return each;
        }
    }
    return std::nullopt;
}

} // namespace zantrel::receiver

#pragma once

#include "core/errors.h"

#include <cstddef>

namespace zantrel::wire {

// A message the relay would refuse for its size, and whose frame would end the connection:
// refused before anything is written.
class MessageTooLarge : public Failure
{
public:
    MessageTooLarge(std::size_t bytes, std::size_t limit);
    [[nodiscard]] std::size_t bytes() const noexcept { return m_bytes; }
    [[nodiscard]] std::size_t limit() const noexcept { return m_limit; }

private:
    std::size_t m_bytes;
    std::size_t m_limit;
};

} // namespace zantrel::wire

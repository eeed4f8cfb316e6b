#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zantrel::relayserver {

// The messages one shard handed to other relay nodes, each waiting for its answer until its
// deadline: a node that took one and died with it never answers. Each is numbered for the
// reply subject its answer comes on, and given back once, by its answer or its deadline.
class PendingRequests
{
public:
    using Clock = std::chrono::steady_clock;

    struct Request
    {
        std::string receiverUid;
        std::string senderUid;
        std::string quotedId;
    };

    // The number the next request added gets.
    [[nodiscard]] std::uint64_t nextNumber() const noexcept { return m_lastNumber + 1; }
    void add(Clock::time_point deadline, std::string_view receiverUid, std::string_view senderUid, std::string_view quotedId);
    // The request, taken out; none when it was given back already.
    [[nodiscard]] std::optional<Request> take(std::uint64_t number);
    // The oldest request still waiting past its deadline at `now`, taken out.
    [[nodiscard]] std::optional<Request> takeOverdue(Clock::time_point now);
    // When takeOverdue() may next give one; none when no deadline is left.
    [[nodiscard]] std::optional<Clock::time_point> nextDeadline() const;

    [[nodiscard]] std::size_t waiting() const noexcept { return m_requests.size(); }

private:
    std::uint64_t m_lastNumber = 0;
    std::unordered_map<std::uint64_t, Request> m_requests;
    // In the order added, so in the order of their deadlines; answered ones stay until then.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_deadlines;
};

} // namespace zantrel::relayserver

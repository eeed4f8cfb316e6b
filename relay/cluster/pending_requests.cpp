/*
 * Keeps each request in a map by number and its deadline in a queue; take() and takeOverdue() both
 * remove it from the map, so whichever comes first gets it.
 */
#include "cluster/pending_requests.h"

namespace zantrel::relayserver {

void PendingRequests::add(Clock::time_point deadline, std::string_view receiverUid, std::string_view senderUid, std::string_view quotedId)
{
    const std::uint64_t number = ++m_lastNumber;
    m_requests.emplace(number, Request{std::string(receiverUid), std::string(senderUid), std::string(quotedId)});
    // Deadlines must not go backwards from one add to the next, as only the front is ever looked
    // at.
    m_deadlines.emplace_back(deadline, number);
}

std::optional<PendingRequests::Request> PendingRequests::take(std::uint64_t number)
{
    const auto it = m_requests.find(number);
    if (it == m_requests.end()) {
        return std::nullopt;
    }
    Request request = std::move(it->second);
    m_requests.erase(it);
    return request;
}

std::optional<PendingRequests::Request> PendingRequests::takeOverdue(Clock::time_point now)
{
    while (!m_deadlines.empty() && m_deadlines.front().first <= now) {
        const std::uint64_t number = m_deadlines.front().second;
        m_deadlines.pop_front();
        // An answered request left its deadline behind; take() finds nothing for it and the loop
        // goes on.
        if (auto request = take(number)) {
            return request;
        }
    }
    return std::nullopt;
}

std::optional<PendingRequests::Clock::time_point> PendingRequests::nextDeadline() const
{
    if (m_deadlines.empty()) {
        return std::nullopt;
    }
    return m_deadlines.front().first;
}

} // namespace zantrel::relayserver

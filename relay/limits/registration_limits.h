#pragma once

#include "operator/relay_config.h"
#include "limits/token_bucket.h"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zantrel::relayserver {

// How fast devices may register: a bucket for each address and one for the whole relay,
// checked before the store does any work. Safe to call from any thread.
class RegistrationLimits
{
public:
    explicit RegistrationLimits(const RelayLimits &limits);

    enum class Refusal { tooManyFromAddress, tooManyOverall };

    // None when this registration may go ahead (and is counted); otherwise why not.
    [[nodiscard]] std::optional<Refusal> admit(const boost::asio::ip::address &address, TokenBucket::Clock::time_point now);

private:
    void forgetRefilled(TokenBucket::Clock::time_point now);

    const RelayLimits &m_limits;
    std::mutex m_mutex;
    TokenBucket m_relay;
    std::unordered_map<std::string, TokenBucket> m_perAddress;
    // The address table is swept of full buckets when it grows past this, which keeps the
    // sweeps' cost in proportion to the registrations that grew it.
    std::size_t m_sweepAt = 1024;
};

} // namespace zantrel::relayserver

#pragma once

#include "core/state/broadcast.h"
#include "core/state/container.h"
#include "features/receiver/receiver_output_provider.h"

#include <memory>

namespace zantrel::receiver {

// Tells each code's sender what this receiver's output made of it, through the relay. Nothing
// waits for an answer and nothing is sent again: a sender that is old, busy or gone keeps its
// «Доставлено» as it is.
class OutputReports
{
public:
    explicit OutputReports(state::Ref &ref);

private:
    void report(const OutputResult &result);

    state::Container &m_container;
    state::Subscription m_subscription;
    int m_sent = 0;
};

extern const state::Provider<std::shared_ptr<OutputReports>> outputReportsProvider;

} // namespace zantrel::receiver

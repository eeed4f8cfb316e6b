/*
 * Each chain has at most one drain coroutine, guarded by isRunning; steps added meanwhile are
 * picked up by its loop.
 */
#include "features/receiver/outputs/output_chain.h"

#include "core/async/event_loop.h"

namespace zantrel::receiver {

OutputChain::OutputChain()
    : m_queue(std::make_shared<Queue>())
{
}

void OutputChain::enqueue(Step step)
{
    m_queue->steps.push_back(std::move(step));
    if (m_queue->isRunning) {
        return;
    }
    m_queue->isRunning = true;
    postToEventLoop([queue = m_queue] { drain(queue); });
}

QCoro::Task<> OutputChain::drain(std::shared_ptr<Queue> queue)
{
    while (!queue->steps.empty()) {
        const Step step = queue->steps.front();
        co_await step();
        // Removed only after it ends, so pending() counts the running step.
        queue->steps.pop_front();
    }
    queue->isRunning = false;
}

} // namespace zantrel::receiver

#pragma once

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>

namespace zantrel::receiver {

// Runs queued steps one at a time, in queue order, each starting on a later turn of the event
// loop than the one that queued it. Steps must not fail. Steps already queued still run after
// the chain is destroyed: whoever queued them decides in each step whether its result counts.
class OutputChain
{
public:
    using Step = std::function<QCoro::Task<>()>;

    OutputChain();
    void enqueue(Step step);
    // Steps queued or running.
    [[nodiscard]] qsizetype pending() const { return qsizetype(m_queue->steps.size()); }

private:
    struct Queue {
        std::deque<Step> steps; // the running step stays first until it ends
        bool isRunning = false;
    };

    static QCoro::Task<> drain(std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> m_queue;
};

} // namespace zantrel::receiver

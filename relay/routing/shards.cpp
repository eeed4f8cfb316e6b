#include "routing/shards.h"

#include <boost/asio/executor_work_guard.hpp>

#include <thread>

namespace zantrel::relayserver {

Shards::Shards(unsigned count)
{
    for (unsigned i = 0; i < std::max(1U, count); ++i) {
        // One thread each: Asio can leave out its own locking.
        m_contexts.push_back(std::make_unique<boost::asio::io_context>(1));
    }
}

std::vector<boost::asio::any_io_executor> Shards::executors() const
{
    std::vector<boost::asio::any_io_executor> executors;
    for (const auto &context : m_contexts) {
        executors.emplace_back(context->get_executor());
    }
    return executors;
}

std::size_t Shards::next() noexcept
{
    const std::size_t shard = m_next;
    m_next = (m_next + 1) % m_contexts.size();
    return shard;
}

void Shards::run()
{
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < m_contexts.size(); ++i) {
        threads.emplace_back([this, i] {
            // A shard with no connection yet still waits for the ones to come.
            const auto work = boost::asio::make_work_guard(*m_contexts[i]);
            m_contexts[i]->run();
        });
    }
    m_contexts[0]->run();
}

void Shards::stop()
{
    for (const auto &context : m_contexts) {
        context->stop();
    }
}

} // namespace zantrel::relayserver

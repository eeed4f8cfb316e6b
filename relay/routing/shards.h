#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace zantrel::relayserver {

// The relay's threads: an io_context each, each owning the connections handed to it, so a
// connection's work never moves between threads. On a message's way the shards share one
// lock, the device directory's, taken once to find its receiver and once for its answer's
// sender; across relay nodes two more, a shard's inbox from NATS once a batch and the
// flusher's once a flush (cluster/nats_nodes.h, cluster/nats_flusher.h).
class Shards
{
public:
    explicit Shards(unsigned count);

    [[nodiscard]] boost::asio::io_context &context(std::size_t shard) { return *m_contexts[shard]; }
    [[nodiscard]] std::vector<boost::asio::any_io_executor> executors() const;
    // Where the next accepted connection goes: each in turn.
    [[nodiscard]] std::size_t next() noexcept;

    // Runs every shard, the first on this thread; returns when all have stopped.
    void run();
    void stop();

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> m_contexts;
    std::size_t m_next = 0;
};

} // namespace zantrel::relayserver

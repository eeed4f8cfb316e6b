/*
 * Keeps one input buffer and a stack of spare output strings per thread, so nothing here needs a
 * lock.
 */
#include "transport/shard_buffers.h"

namespace zantrel::relayserver::shardBuffers {

namespace {

constexpr std::size_t maxKept = 256;
constexpr std::size_t maxKeptCapacity = 64 * 1024;

std::vector<std::string> &freeOutputs()
{
    thread_local std::vector<std::string> buffers;
    return buffers;
}

} // namespace

std::vector<char> &input()
{
    thread_local std::vector<char> buffer;
    return buffer;
}

std::string takeOutput()
{
    auto &buffers = freeOutputs();
    if (buffers.empty()) {
        return {};
    }
    // The last one returned goes out first, already cleared.
    std::string buffer = std::move(buffers.back());
    buffers.pop_back();
    return buffer;
}

void giveBackOutput(std::string buffer)
{
    auto &buffers = freeOutputs();
    // A string grown past 64 KiB, or returned when 256 are kept, is freed instead.
    if (buffer.capacity() <= maxKeptCapacity && buffers.size() < maxKept) {
        buffer.clear();
        buffers.push_back(std::move(buffer));
    }
}

} // namespace zantrel::relayserver::shardBuffers

#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Buffers shared by the connections of one shard, which its one thread serves one at a
// time: a busy connection allocates none per batch, an idle one keeps none.
namespace zantrel::relayserver::shardBuffers {

// Where a batch read from an idle connection is handled; valid until the handler returns.
[[nodiscard]] std::vector<char> &input();

// An output buffer lent while a connection has something to write.
[[nodiscard]] std::string takeOutput();
void giveBackOutput(std::string buffer);

} // namespace zantrel::relayserver::shardBuffers

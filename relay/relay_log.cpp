/*
 * Writes prefixed lines to stderr, building each before taking the lock so that threads wait only
 * for the output.
 */
#include "relay_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace zantrel::relayserver {

void logLine(std::string_view text)
{
    static std::mutex mutex;
    std::string line = "zantrel-relay: ";
    line += text;
    line += '\n';
    const std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace zantrel::relayserver

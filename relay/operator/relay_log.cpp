#include "operator/relay_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zantrel::relayserver {

namespace {

// When stderr is the journal, a "<N>" prefix sets the entry's priority; systemd names the
// stream it connected in JOURNAL_STREAM, so a terminal or a pipe never sees the prefix.
bool stderrIsJournal()
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat status{};
    if (stream == nullptr || fstat(2, &status) != 0) {
        return false;
    }
    return std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) == stream;
}

std::string_view levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::error:
        return "<3>error: ";
    case LogLevel::warning:
        return "<4>warning: ";
    case LogLevel::info:
        break;
    }
    return "<6>info: ";
}

} // namespace

void logLine(LogLevel level, std::string_view text)
{
    static const bool journal = stderrIsJournal();
    static std::mutex mutex;
    std::string line(levelName(level).substr(journal ? 0 : 3));
    line += text;
    line += '\n';
    const std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void logLine(std::string_view text)
{
    logLine(LogLevel::info, text);
}

} // namespace zantrel::relayserver

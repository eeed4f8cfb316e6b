#pragma once

#include <string_view>

namespace zantrel::relayserver {

enum class LogLevel { error, warning, info };

// One line on stderr, the level first. Callers never pass tokens or payloads.
void logLine(LogLevel level, std::string_view text);
void logLine(std::string_view text);

} // namespace zantrel::relayserver

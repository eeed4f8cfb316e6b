#pragma once

#include <string_view>

namespace zantrel::relayserver {

// One line on stderr. Callers never pass tokens or payloads.
void logLine(std::string_view text);

} // namespace zantrel::relayserver

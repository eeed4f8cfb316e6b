#pragma once

#include <nlohmann/json.hpp>

namespace zantrel::wire {

// Keeps the order of keys as written, so frames go out exactly as composed and payloads
// pass through unchanged.
using Json = nlohmann::ordered_json;

} // namespace zantrel::wire

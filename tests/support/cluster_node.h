#pragma once

#include "support/relay_process.h"

#include <memory>
#include <string>
#include <vector>

namespace zantrel::test {

// A relay process as one node of a cluster: its devices in the PostgreSQL `database` (the
// server pg_virtualenv runs), the other nodes reached through the NATS servers at `natsUrls`,
// when any. `limits` as RelayProcess takes them.
[[nodiscard]] std::unique_ptr<RelayProcess> clusterNode(const std::string &name, const std::string &database,
                                                        const std::vector<std::string> &natsUrls = {},
                                                        wire::Json limits = wire::Json::object());

} // namespace zantrel::test

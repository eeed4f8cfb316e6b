#pragma once

#include "operator/relay_config.h"

#include <string>
#include <vector>

namespace zantrel::relayserver {

// What in the "cluster" settings would keep the node from starting: files it cannot read,
// the registry's connection string and password file; with `connect`, whether the registry
// answers, within a few seconds. Problems go to `problems`, what was reached to `reached`.
void checkCluster(const ClusterConfig &cluster, bool connect, std::vector<std::string> &problems, std::vector<std::string> &reached);

} // namespace zantrel::relayserver

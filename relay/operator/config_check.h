#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zantrel::relayserver {

// Everything in a configuration file that would keep the relay from starting or serving:
// settings, the certificate chain and private key (readable, usable, matching, in date), the
// database folder (writable) unless the devices are kept elsewhere. The cluster's own files
// and its registry are checked apart (cluster/cluster_check.h). Empty when the relay can
// start with it. keyOverride stands for the key file the configuration names, as
// --private-key does when the relay starts.
[[nodiscard]] std::vector<std::string> checkRelayConfig(const std::filesystem::path &file,
                                                        const std::optional<std::filesystem::path> &keyOverride);

// Adds "cannot read the {what} {file}: {reason}" to problems when the file cannot be opened.
void checkReadable(const std::filesystem::path &file, const std::string &what, std::vector<std::string> &problems);

} // namespace zantrel::relayserver

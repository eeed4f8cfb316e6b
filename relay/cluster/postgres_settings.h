#pragma once

#include "operator/relay_config.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zantrel::relayserver {

// How to reach the registry's PostgreSQL server: what relay.json says, and the password
// from its own file.
struct PgSettings
{
    std::string connection;
    std::string password;
};

// Why libpq cannot read this connection string, or why the relay will not take it: a
// password in it. None when it is usable.
[[nodiscard]] std::optional<std::string> connectionStringProblem(const std::string &connection);

// Where a credential file named in relay.json is: a relative path is taken from
// $CREDENTIALS_DIRECTORY when systemd set it.
[[nodiscard]] std::filesystem::path credentialFile(const std::filesystem::path &file);

// The settings the relay connects with; ConfigError naming what is wrong (never the
// password).
[[nodiscard]] PgSettings readPgSettings(const PostgresRegistry &registry);

} // namespace zantrel::relayserver

/*
 * Turns the registry's configuration into what a PostgreSQL connection needs, keeping the password
 * apart from the connection string. The string is checked first, then the password file is located
 * and its first line read, so a bad string is reported before any file is opened. The check hands
 * its finding back as text, and readPgSettings turns it into a ConfigError.
 */
#include "cluster/postgres_settings.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace zantrel::relayserver {

std::optional<std::string> connectionStringProblem(const std::string &connection)
{
    char *error = nullptr;
    // The parsed options are freed on either return by PQconninfoFree, while the error text is a
    // separate libpq allocation that needs PQfreemem.
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(connection.c_str(), &error),
                                                                                &PQconninfoFree);
    if (!options) {
        std::string reason = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        while (!reason.empty() && reason.back() == '\n') {
            reason.pop_back();
        }
        return "\"cluster.registry.postgresql\" is not a connection string libpq can read: " + reason;
    }
    // The array ends at a null keyword. libpq fills val just for options the string itself gives,
    // so a password from the environment is not counted.
    for (const auto *option = options.get(); option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
            return "\"cluster.registry.postgresql\" must not hold the password, which would sit in a file anyone can read: "
                   "put it in the file \"password_file\" names";
        }
    }
    return std::nullopt;
}

std::filesystem::path credentialFile(const std::filesystem::path &file)
{
    const char *credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (file.is_relative() && credentials != nullptr && *credentials != '\0') {
        return std::filesystem::path(credentials) / file;
    }
    return file;
}

PgSettings readPgSettings(const PostgresRegistry &registry)
{
    if (const auto problem = connectionStringProblem(registry.connection)) {
        throw ConfigError(*problem);
    }
    const auto file = credentialFile(registry.passwordFile);
    std::ifstream stream(file, std::ios::binary);
    PgSettings settings{registry.connection, {}};
    if (!stream) {
        throw ConfigError("cannot read the registry's password file " + file.string());
    }
    std::getline(stream, settings.password);
    // Binary mode keeps the carriage return of a CRLF file, and getline drops just the newline:
    // "abc\r\n" becomes "abc". Other blanks stay part of the password.
    if (!settings.password.empty() && settings.password.back() == '\r') {
        settings.password.pop_back();
    }
    if (settings.password.empty()) {
        throw ConfigError("the registry's password file " + file.string() + " has no password on its first line");
    }
    return settings;
}

} // namespace zantrel::relayserver

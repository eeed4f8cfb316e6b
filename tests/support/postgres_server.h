#pragma once

#include <initializer_list>
#include <string>

namespace zantrel::test {

// The throw-away PostgreSQL server pg_virtualenv runs a test in, reached through the PG*
// variables it sets, as its superuser.
class PostgresServer
{
public:
    // A database of its own for one test; its libpq connection string, without the password.
    [[nodiscard]] std::string freshDatabase();
    // The server's password, as an operator would put it in the relay's password file.
    [[nodiscard]] static std::string password();
    // Runs one statement with text parameters on `database`; the first column of its first
    // row, empty when there is none. Fails the test (QTest) when the statement fails.
    static std::string query(const std::string &database, const char *sql, std::initializer_list<std::string> params = {});
    // pg_ctlcluster on the server: stopped, its clients' connections end; started, on the
    // same port. False when pg_ctlcluster failed.
    [[nodiscard]] static bool stop();
    [[nodiscard]] static bool start();

private:
    int m_databases = 0;
};

} // namespace zantrel::test

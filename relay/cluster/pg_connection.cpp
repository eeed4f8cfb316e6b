#include "cluster/pg_connection.h"

#include "store/device_store.h"

#include <libpq-fe.h>

#include <array>
#include <vector>

namespace zantrel::relayserver {

namespace {

constexpr auto retryPause = std::chrono::seconds(1);

// libpq's messages run over several lines; the log and the check give each problem one.
std::string oneLine(const char *text)
{
    std::string message;
    bool space = false;
    for (const char *c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
        if (!blank && space && !message.empty()) {
            message += ' ';
        }
        if (!blank) {
            message += *c;
        }
        space = blank;
    }
    return message.empty() ? "no reason given" : message;
}

} // namespace

void PgConnection::ResultDeleter::operator()(pg_result *result) const
{
    PQclear(result);
}

PgConnection::PgConnection(PgSettings settings)
    : m_settings(std::move(settings))
{
}

PgConnection::~PgConnection()
{
    drop();
}

void PgConnection::drop()
{
    PQfinish(m_connection);
    m_connection = nullptr;
}

// The operator's string first; what follows it wins, so the timeouts hold whatever it says.
void PgConnection::connect()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < m_retryAt) {
        throw StoreError(m_lastFailure);
    }
    const std::array<const char *, 7> keywords{"application_name", "dbname", "password", "connect_timeout", "tcp_user_timeout",
                                               "keepalives_idle", nullptr};
    const std::array<const char *, 7> values{"zantrel-relay", m_settings.connection.c_str(), m_settings.password.c_str(), "5",
                                             "10000", "10", nullptr};
    m_connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (PQstatus(m_connection) != CONNECTION_OK) {
        m_lastFailure = "cannot connect to the PostgreSQL registry: " + oneLine(PQerrorMessage(m_connection));
        m_retryAt = now + retryPause;
        drop();
        throw StoreError(m_lastFailure);
    }
    // Server side, so a statement stuck on a lock ends too; nothing here takes longer.
    run("SET statement_timeout = '5s'");
}

PgConnection::Result PgConnection::run(const char *sql, std::initializer_list<Param> params)
{
    const bool reused = m_connection != nullptr;
    if (!reused) {
        connect();
    }
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const Param &param : params) {
        // Text parameters travel as C strings.
        const std::string &held = texts.emplace_back(param.binary ? std::string() : std::string(param.value));
        values.push_back(param.binary ? param.value.data() : held.c_str());
        lengths.push_back(static_cast<int>(param.value.size()));
        formats.push_back(param.binary ? 1 : 0);
    }
    const auto execute = [&] {
        return Result(PQexecParams(m_connection, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                                   formats.data(), 0));
    };
    Result result = execute();
    auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && reused && PQstatus(m_connection) == CONNECTION_BAD) {
        // Left from before the server went away and came back: the first statement after
        // that finds the socket dead. Once more on a new connection, so nobody sees it.
        drop();
        connect();
        result = execute();
        status = PQresultStatus(result.get());
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string reason = oneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_connection));
        drop();
        throw StoreError("the PostgreSQL registry failed: " + reason);
    }
    return result;
}

std::string PgConnection::describe() const
{
    if (m_connection == nullptr) {
        return "not connected";
    }
    const char *host = PQhost(m_connection);
    return "database " + std::string(PQdb(m_connection)) + " on " + (host != nullptr ? host : "the local socket") + " port "
           + PQport(m_connection) + " as " + PQuser(m_connection) + ", server version "
           + std::to_string(PQserverVersion(m_connection) / 10000);
}

} // namespace zantrel::relayserver
